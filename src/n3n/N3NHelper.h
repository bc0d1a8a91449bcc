#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace N3NHelper {

extern const char* const keepRunningSectionName;  // "Global\KeepN3NRunning"
extern const char* const supernodeHost;
extern const char* const defaultCommunity;  // "main", the community of connectMain

// How long an edge has to end once the stop value is written; then the service
// ends it. Whoever can write the word can delay a disconnect by this much at most.
constexpr DWORD edgeStopBoundMs = 10000;
// The start time every edge is given before its keep-running word is opened.
constexpr DWORD edgeStartupWaitMs = 2000;

// Starts the edge for the community and maps its keep-running word. Stops a
// held edge first. The start wait ends early when the edge ends or stopEvent
// (may be null) is signalled; once that event is signalled no connect
// succeeds. On false the thread's last error tells why.
bool connect(const std::string& community, HANDLE stopEvent = nullptr);
bool connectMain(HANDLE stopEvent = nullptr);

// What a disconnect did: whether it stopped a running edge, and its community.
struct Disconnection {
    bool stoppedEdge = false;
    std::string community;
};

// Sets the keep-running word to 0 and returns once the edge process has ended,
// or has been ended after edgeStopBoundMs; stillWaiting (if set) is called about
// once a second meanwhile. Does nothing when no edge is held, and releases an
// edge that ended on its own without stopping anything.
Disconnection disconnect(const std::function<void()>& stillWaiting = nullptr);

// The community of the held edge while it runs; false when none is held. An
// edge found ended is released first, with its warning.
bool connectedCommunity(std::string& community);
bool isConnected();

// For the thread that connects and disconnects, to wait on beside its other
// waits: the held edge's process, or null when none is held. Once it is
// signalled, call releaseEndedEdge.
HANDLE heldEdgeProcess();
// Releases the held edge if its process has ended, with the warning naming its
// exit code; the edge then counts as not connected.
void releaseEndedEdge();

}  // namespace N3NHelper
