#include "common/LogFile.h"

#include <windows.h>

#include <algorithm>

#include "common/LogFileSecurity.h"
#include "common/UniqueResource.h"

const std::uint64_t logFileSizeCap = 10ull * 1024 * 1024;
const char* const turnedLogSuffix = ".1";

namespace {

// Where appenders of the log take their turn: a byte far beyond any real log.
const DWORD appendLockOffsetHigh = 0x7FFFFFFF;

// Anyone who can read the log can lock it, so a line never waits long for the
// append lock: this long in all, then it is appended without the lock. The
// other appender holds it for well under a millisecond, unless a busy machine
// takes the processor from it; the bound leaves room for that.
const LONGLONG appendLockWaitMicroseconds = 25000;

// How far past the cap a file must be before an appender without the lock turns it.
const std::uint64_t unlockedTurnSlackDivisor = 16;

// Longer than any line the program logs (a client's 512 bytes, escaped, are
// about 2 KiB): see the check in appendToLogFile and logLineFits.
const std::uint64_t turnCheckMargin = 8 * 1024;

// How many times the cap a file that cannot be turned may reach.
const std::uint64_t hardCapFactor = 2;

// Opens of the log for one line; more are needed only while others keep turning it.
const int maxOpensPerLine = 4;

// Append-only access: every write lands at the current end, so even appenders
// that did without the lock never overwrite each other. FILE_SHARE_DELETE lets
// whoever crosses the cap rename the file while others hold it open. Read
// access is what LockFileEx asks for. A new file gets the log files' DACL; when
// that cannot be built, none is created, rather than one that others may read.
UniqueFileHandle openLogFile(const std::string& path)
{
    SECURITY_ATTRIBUTES security = {sizeof security, logFileSecurityDescriptor(), FALSE};
    return UniqueFileHandle(CreateFileA(path.c_str(),
                                        FILE_READ_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &security,
                                        security.lpSecurityDescriptor != nullptr ? OPEN_ALWAYS : OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
}

OVERLAPPED appendLockRange()
{
    OVERLAPPED range = {};
    range.OffsetHigh = appendLockOffsetHigh;
    return range;
}

// Tries the append lock without ever blocking, for a few milliseconds in all.
bool takeAppendLock(HANDLE file)
{
    LARGE_INTEGER frequency = {};
    LARGE_INTEGER start = {};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (;;) {
        OVERLAPPED range = appendLockRange();
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range))
            return true;
        if (GetLastError() != ERROR_LOCK_VIOLATION)
            return false;
        LARGE_INTEGER now = {};
        QueryPerformanceCounter(&now);
        if (frequency.QuadPart <= 0 ||
            (now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart >= appendLockWaitMicroseconds)
            return false;
        Sleep(0);
    }
}

void releaseAppendLock(HANDLE file)
{
    OVERLAPPED range = appendLockRange();
    UnlockFileEx(file, 0, 1, 0, &range);
}

// Whether path no longer names the file behind the handle: another appender
// turned it while this one waited. When that cannot be told, it has not moved.
bool logFileMoved(HANDLE file, const std::string& path)
{
    BY_HANDLE_FILE_INFORMATION held = {};
    if (!GetFileInformationByHandle(file, &held))
        return false;
    const UniqueFileHandle named(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!named)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    BY_HANDLE_FILE_INFORMATION current = {};
    const bool read = GetFileInformationByHandle(named.get(), &current) != FALSE;
    return read && (current.dwVolumeSerialNumber != held.dwVolumeSerialNumber ||
                    current.nFileIndexHigh != held.nFileIndexHigh ||
                    current.nFileIndexLow != held.nFileIndexLow);
}

// Moves to the end of the file and tells its size, in one call.
bool seekToEnd(HANDLE file, std::uint64_t& bytes)
{
    LARGE_INTEGER distance = {};
    LARGE_INTEGER end = {};
    if (!SetFilePointerEx(file, distance, &end, FILE_END))
        return false;
    bytes = static_cast<std::uint64_t>(end.QuadPart);
    return true;
}

// A failed write costs only this line (a reader's lock over the data makes it
// fail with 33), and the caller goes on.
bool writeText(HANDLE file, const std::string& text)
{
    DWORD written = 0;
    return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

}  // namespace

bool logTurnDue(std::uint64_t currentBytes, std::uint64_t appendBytes, std::uint64_t capBytes,
                bool holdsAppendLock)
{
    const std::uint64_t limit = holdsAppendLock ? capBytes : capBytes + capBytes / unlockedTurnSlackDivisor;
    return currentBytes > 0 && currentBytes + appendBytes > limit;
}

bool logLineFits(std::uint64_t currentBytes, std::uint64_t appendBytes, std::uint64_t capBytes,
                 bool holdsAppendLock)
{
    const std::uint64_t hardCap = capBytes * hardCapFactor;
    // The margin never takes more than half the hard cap (the small caps of the tests).
    const std::uint64_t limit = holdsAppendLock ? hardCap : hardCap - std::min(turnCheckMargin, capBytes);
    return appendBytes <= limit && currentBytes <= limit - appendBytes;
}

bool appendToLogFile(const std::string& path, const std::string& text, std::uint64_t capBytes)
{
    const std::string turnedPath = path + turnedLogSuffix;
    for (int opens = 1;; ++opens) {
        const UniqueFileHandle opened = openLogFile(path);
        if (!opened)
            return false;
        const HANDLE file = opened.get();
        const bool locked = takeAppendLock(file);
        const bool mayReopen = opens < maxOpensPerLine;
        std::uint64_t bytes = 0;
        const bool sized = seekToEnd(file, bytes);
        // Another appender may have turned the file while this one waited for
        // the lock; then the line belongs in the new Velkarn.log. A file is
        // turned only when a line would take it past the cap, so one this far
        // below the cap cannot have been, and the check costs nothing then.
        bool reopen = mayReopen && bytes + turnCheckMargin > capBytes && logFileMoved(file, path);
        if (!reopen && mayReopen && sized && logTurnDue(bytes, text.size(), capBytes, locked)) {
            // A reader that denies delete sharing stops the turn: the line is
            // appended here all the same and a later line tries again.
            reopen = MoveFileExA(path.c_str(), turnedPath.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
        }
        // Under the lock the end found above is still the end; without it the
        // append-only handle writes at the end all the same. A file that could
        // not be turned takes lines only up to its hard cap.
        bool written = false;
        if (!reopen && sized && logLineFits(bytes, text.size(), capBytes, locked))
            written = writeText(file, text);
        if (locked)
            releaseAppendLock(file);
        if (!reopen)
            return written;
    }
}
