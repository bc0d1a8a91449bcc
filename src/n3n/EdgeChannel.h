#pragma once

#include <string>

namespace N3NHelper {

// What the edge has told about its network, where it can tell (its management
// API); a keep-running word tells nothing.
struct EdgeState {
    bool known = false;
    bool supernodeReached = false;
    std::string address;  // the edge's IPv4 address once assigned, else empty
};

// How the service tells a held edge to end: the keep-running word that the
// edge shares, or the edge's management API. Which one is chosen by what the
// started edge provides.
class EdgeChannel {
public:
    virtual ~EdgeChannel() = default;
    // Asks the edge to end; the caller then waits for its process, bounded.
    virtual void requestStop() = 0;
    // Reads what the edge tells of its network; false when it tells nothing.
    virtual bool readState(EdgeState& state) = 0;
};

}  // namespace N3NHelper
