#pragma once

#include <windows.h>

#include <string>

#include "n3n/EdgeChannel.h"
#include "n3n/ManagementPort.h"
#include "n3n/ManagementProtocol.h"

namespace N3NHelper {

// The stock edge's management API on [::1]:port, with the password the service
// gave this start of the edge. Nothing is sent before the listener on the port
// is seen to be the edge's own process: anyone else could have taken the port
// first and would learn the password. Every exchange is bounded in time and size.
class ManagementApi : public EdgeChannel {
public:
    // listeners names who listens on the port: the system's table unless a
    // test gives its own.
    ManagementApi(USHORT port, std::string password, DWORD edgePid,
                  ListenerTable listeners = systemListenerTable());

    enum class Probe {
        NotYet,           // nothing listens yet, or the API did not answer
        Ready,            // the edge answered and took the password
        ForeignListener,  // another process listens on the port: nothing was sent
        PasswordRefused,  // the edge answered but refused the password
    };
    // One look at the port and, when it is the edge's, an authenticated call
    // that changes nothing.
    Probe probe();

    void requestStop() override;
    bool readState(EdgeState& state) override;

    USHORT port() const { return port_; }
    DWORD foreignPid() const { return foreignPid_; }

private:
    enum class Listener { Edge, None, Foreign };
    Listener listener();
    // One request and its reply; false when the exchange failed or timed out.
    bool exchange(const std::string& request, HttpReply& reply) const;
    bool call(const std::string& method, const std::string& params, bool authenticated,
              HttpReply& reply);

    USHORT port_;
    std::string password_;
    DWORD edgePid_;
    DWORD foreignPid_ = 0;
    ListenerTable listeners_;
};

// The ERROR lines of a start that the management port refused: another process
// listens there (nothing was sent to it), or the edge refused its password.
std::string foreignListenerLine(USHORT port, DWORD ownerPid);
std::string passwordRefusedLine(USHORT port);

}  // namespace N3NHelper
