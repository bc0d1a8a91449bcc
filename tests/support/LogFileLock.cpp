#include "LogFileLock.h"

namespace testing_support {

namespace {
// The high half of the offset of the appenders' byte.
const DWORD appendByteHigh = 0x7FFFFFFF;
}  // namespace

ReaderLock::ReaderLock(const std::string& path)
    : handle_(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, 0, nullptr))
{
    // The data up to the appenders' byte, then that byte.
    locked_ = handle_ && lockRange(0, 0, appendByteHigh) && lockRange(appendByteHigh, 1, 0);
}

bool ReaderLock::lockRange(DWORD offsetHigh, DWORD bytesLow, DWORD bytesHigh)
{
    OVERLAPPED range = {};
    range.OffsetHigh = offsetHigh;
    return LockFileEx(handle_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                      bytesLow, bytesHigh, &range) != FALSE;
}

}  // namespace testing_support
