#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "common/LogBudget.h"
#include "common/StopSignal.h"
#include "n3n/EdgeChannel.h"
#include "n3n/EdgeStateRefresh.h"
#include "n3n/EdgeProcess.h"
#include "velkarn_client.h"

namespace N3NHelper {

extern const char* const defaultCommunity;  // "main", the community of connectMain

// The longest community the edge takes as given; it would cut a longer one
// short and join another community.
constexpr size_t longestCommunityBytes = VELKARN_MAX_EDGE_COMMUNITY;

// How long an edge has to end once it was asked to; then the service ends it.
// Whoever can delay the edge's end can delay a disconnect by this much at most.
constexpr DWORD edgeStopBoundMs = 10000;
// The start time an edge is given: an edge with a management API is held as
// soon as it answers, one with a keep-running word once this has passed.
constexpr DWORD edgeStartupWaitMs = 2000;

// What a disconnect did: whether it stopped a running edge, and its community.
struct Disconnection {
    bool stoppedEdge = false;
    std::string community;
};

// Why the last connect failed, or the held edge ended without being told to,
// and when (UTC). The reason is empty while nothing failed.
struct EdgeFailure {
    std::string reason;
    SYSTEMTIME at = {};
};

// Edge control as a launcher may learn it: the state and since when (UTC),
// the held edge, the supernode the held or next edge is given, what the edge
// tells of its network, and the last failure.
struct EdgeReport {
    bool connected = false;
    std::string community;
    DWORD pid = 0;
    SYSTEMTIME since = {};
    std::string supernode;
    EdgeState state;
    EdgeFailure lastFailure;
};

// The reason an edge that ended on its own leaves: its exit code, and its last
// output line when it wrote one.
std::string edgeEndedReason(DWORD exitCode, const std::string& lastOutputLine);

// Edge control: the held edge, its community, the way it is told to end, and
// what it told of its network. One object, built by the service's main and
// used by the service thread alone, which connects, disconnects and waits on
// it; the stop reaches it as the service's StopSignal. Once that is raised no
// connect succeeds.
class EdgeConnection {
public:
    explicit EdgeConnection(const StopSignal& stop);
    EdgeConnection(const EdgeConnection&) = delete;
    EdgeConnection& operator=(const EdgeConnection&) = delete;
    ~EdgeConnection();

    // Starts the edge for the community and holds it: through its management
    // API if it answers with the password it was given, otherwise through its
    // keep-running word. Stops a held edge first. On false the thread's last
    // error tells why, and the last failure holds the first ERROR line it logged.
    // The edge's output is charged to logShare (the share of the account that
    // asked for it, null for none) as well as to the edge's own line budget,
    // for as long as the edge runs.
    bool connect(const std::string& community, const std::shared_ptr<LogBudget>& logShare = nullptr);
    bool connectMain(const std::shared_ptr<LogBudget>& logShare = nullptr);

    // Asks the held edge to end and returns once its process has ended, or has
    // been ended after edgeStopBoundMs; stillWaiting (if set) is called about
    // once a second meanwhile. Does nothing when no edge is held, and releases
    // an edge that ended on its own without stopping anything.
    Disconnection disconnect(const std::function<void()>& stillWaiting = nullptr);

    // The community of the held edge while it runs; false when none is held.
    // An edge found ended is released first, with its warning.
    bool connectedCommunity(std::string& community);
    bool isConnected();

    // To wait on beside the thread's other waits: the held edge's process, or
    // null when none is held. Once it is signalled, call releaseEndedEdge.
    HANDLE heldEdgeProcess() const;
    // Releases the held edge if its process has ended, with the warning naming
    // its exit code; the edge then counts as not connected, and its end is the
    // last failure.
    void releaseEndedEdge();

    // What the held edge last told of its network (read at its start and at
    // refreshes, at most once a second); unknown for an edge that tells nothing.
    const EdgeState& edgeState() const { return state_; }
    void refreshEdgeState();

    // The whole of it, an edge found ended released first and the held edge's
    // network state read afresh.
    EdgeReport report();

private:
    bool startEdge(const std::string& community, const std::shared_ptr<LogBudget>& logShare);
    void release();
    bool stopRaised() const;
    void noteFailure(const std::string& reason);

    const StopSignal& stop_;
    std::unique_ptr<EdgeProcess> edge_;
    std::unique_ptr<EdgeChannel> channel_;
    std::string community_;
    std::string supernode_;
    EdgeState state_;
    EdgeStateRefresh stateRefresh_;
    // When the current state began: the service's start until anything happened.
    SYSTEMTIME since_ = {};
    EdgeFailure lastFailure_;
};

}  // namespace N3NHelper
