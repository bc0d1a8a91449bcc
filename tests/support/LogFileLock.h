#pragma once

#include <windows.h>

#include <string>

#include "common/UniqueResource.h"

namespace testing_support {

// What anyone who can read the log can do: open it for reading and hold
// exclusive byte-range locks over all its data and over the byte far past it
// where the log's appenders take their turn.
class ReaderLock {
public:
    explicit ReaderLock(const std::string& path);

    bool locked() const { return locked_; }
    // Closes the handle, which releases its locks.
    void release() { handle_.reset(); }

private:
    bool lockRange(DWORD offsetHigh, DWORD bytesLow, DWORD bytesHigh);

    UniqueFileHandle handle_;
    bool locked_ = false;
};

}  // namespace testing_support
