#pragma once

#include <windows.h>

namespace N3NHelper {

// How often the held edge's management API is asked for its network state. Any
// client may send "info" as often as it likes, and each read waits on the edge
// (up to its connect and transfer bounds when the edge does not answer): the
// API is asked at most once a second, and after an unanswered read not again
// for 10 s, so that no client can keep the service thread waiting on the edge.
class EdgeStateRefresh {
public:
    static constexpr ULONGLONG intervalMs = 1000;
    static constexpr ULONGLONG afterFailureMs = 10000;

    bool due(ULONGLONG nowMs) const { return nowMs >= nextMs_; }
    void readAt(ULONGLONG nowMs, bool answered) { nextMs_ = nowMs + (answered ? intervalMs : afterFailureMs); }
    // A new edge is asked at once.
    void reset() { nextMs_ = 0; }

private:
    ULONGLONG nextMs_ = 0;
};

}  // namespace N3NHelper
