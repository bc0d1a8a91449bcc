#pragma once

#include <windows.h>

#include <atomic>

#include "common/UniqueResource.h"

// The service's stop as the service thread sees it: an event that its waits
// end at, and a flag that it tests between calls without a system call.
class StopSignal {
public:
    StopSignal() = default;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // False, with the last error set, when the event cannot be created.
    bool create();
    // Raises the flag, then signals the event; any thread, any number of times.
    void raise();
    bool raised() const { return raised_.load(); }
    HANDLE event() const { return event_.get(); }

private:
    UniqueHandle event_;
    std::atomic<bool> raised_{false};
};
