#pragma once

#include <windows.h>

#include <atomic>

namespace Velkarn {

// The service's stop as the service thread sees it: an event that its waits
// end at, and a flag that it tests between calls without a system call. The
// event lives as long as the process: the service thread may still wait on it
// while the process ends.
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
    HANDLE event() const { return event_; }

private:
    HANDLE event_ = nullptr;
    std::atomic<bool> raised_{false};
};

}  // namespace Velkarn
