// Winsock first: <windows.h> would bring in the older socket header.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "n3n/ManagementApi.h"

#include <atomic>
#include <utility>
#include <vector>

#include "n3n/LoopbackSocket.h"
#include "n3n/ManagementPort.h"
#include "n3n/N3NModule.h"

namespace N3NHelper {

namespace {

const DWORD connectBoundMs = 1000;
// Applies to each single send or recv, not to an exchange as a whole.
const DWORD transferBoundMs = 2000;
// The edge's replies are small; a larger one is not the edge's.
const size_t largestReplyBytes = 64 * 1024;

// Shared by all ManagementApi objects of the process, hence atomic.
std::atomic<bool> uncheckedWarned{false};

// Connects within the bound: a listener that never accepts cannot hold the caller.
bool connectBounded(SOCKET socket, USHORT port)
{
    // Non-blocking just for the connect, which then returns at once with WSAEWOULDBLOCK and leaves
    // the waiting to select.
    u_long nonBlocking = 1;
    if (ioctlsocket(socket, FIONBIO, &nonBlocking) != 0)
        return false;
    sockaddr_in6 address = {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        WSAGetLastError() != WSAEWOULDBLOCK)
        return false;
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(socket, &writable);
    // Winsock reports a failed connect in the except set, not as writable. Without this set a
    // refusal would be noticed only when the bound ran out.
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(socket, &failed);
    // Seconds and microseconds: 1000 ms gives {1, 0}, and 1500 ms would give {1, 500000}.
    timeval bound = {static_cast<long>(connectBoundMs / 1000),
                     static_cast<long>((connectBoundMs % 1000) * 1000)};
    if (select(0, nullptr, &writable, &failed, &bound) != 1 || !FD_ISSET(socket, &writable))
        return false;
    // Back to blocking mode, because the two timeouts set below govern blocking calls.
    u_long blocking = 0;
    const DWORD transferMs = transferBoundMs;
    return ioctlsocket(socket, FIONBIO, &blocking) == 0 &&
           setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&transferMs),
                      sizeof transferMs) == 0 &&
           setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&transferMs),
                      sizeof transferMs) == 0;
}

}  // namespace

std::string foreignListenerLine(USHORT port, DWORD ownerPid)
{
    return "The edge's management port " + std::to_string(port) + " is held by process " +
           std::to_string(ownerPid) + ", not by the edge; nothing was sent to it";
}

std::string passwordRefusedLine(USHORT port)
{
    return "The edge's management API on port " + std::to_string(port) +
           " refused the password it was given";
}

ManagementApi::ManagementApi(USHORT port, std::string password, DWORD edgePid,
                             ListenerTable listeners)
    : port_(port),
      password_(std::move(password)),
      edgePid_(edgePid),
      listeners_(std::move(listeners))
{
}

// Reads the listener table afresh each time, since the port can change hands between calls. A
// table that cannot be read counts as None, so nothing is sent on the strength of it.
ManagementApi::Listener ManagementApi::listener()
{
    std::vector<TcpListener> listeners;
    if (!listeners_.read || !listeners_.read(listeners))
        return Listener::None;
    const ListenerCheck check = checkManagementListener(listeners, port_, edgePid_);
    switch (check.owner) {
    case ListenerOwner::Edge: return Listener::Edge;
    // Kept for foreignPid(). The Foreign result for an unreported owner leaves the value as it
    // was, there being no process to name.
    case ListenerOwner::Other: foreignPid_ = check.ownerPid; return Listener::Foreign;
    case ListenerOwner::Unreported:
        // Only where the system names no owner at all, not even this
        // process's own listener: there no process can be told from another.
        if (listeners_.namesOwners)
            return Listener::Foreign;
        // Once for the service's run: the system does not change its ways.
        if (!uncheckedWarned.exchange(true)) {
            LOG_WARN(
                "This system does not report which process listens on a port; the edge's management port " +
                std::to_string(port_) + " is used without that check");
        }
        return Listener::Edge;
    case ListenerOwner::None: break;
    }
    return Listener::None;
}

// Each request has its own connection, closed on every way out. The caller must have checked the
// listener first; nothing here does.
bool ManagementApi::exchange(const std::string& request, HttpReply& reply) const
{
    const UniqueSocket socket(::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
    if (socket.get() == INVALID_SOCKET || !connectBounded(socket.get(), port_))
        return false;
    // send may take only part of the request, so the loop goes on from where it stopped.
    for (size_t sent = 0; sent < request.size();) {
        const int chunk =
            send(socket.get(), request.data() + sent, static_cast<int>(request.size() - sent), 0);
        if (chunk <= 0)
            return false;
        sent += static_cast<size_t>(chunk);
    }
    std::string received;
    char buffer[2048];
    for (;;) {
        const int chunk = recv(socket.get(), buffer, sizeof buffer, 0);
        if (chunk <= 0)
            return false;
        // Everything received so far is parsed again after each chunk, so the end of the reply is
        // known from its content. A peer that closes before that makes recv return 0, and the
        // exchange fails.
        received.append(buffer, static_cast<size_t>(chunk));
        switch (parseHttpReply(received, reply)) {
        case ReplyParse::Complete: return true;
        case ReplyParse::Malformed: return false;
        case ReplyParse::Incomplete:
            // Tested after the parse, so received never grows past 65536 + 2048 bytes.
            if (received.size() > largestReplyBytes)
                return false;
            break;
        }
    }
}

// Looks at the listener again before each request, so the password goes out only right after the
// port was seen to be the edge's. Without authenticated, the request is built with an empty
// password.
bool ManagementApi::call(const std::string& method, const std::string& params, bool authenticated,
                         HttpReply& reply)
{
    if (listener() != Listener::Edge)
        return false;
    return exchange(jsonRpcRequest(method, params, authenticated ? password_ : std::string()),
                    reply);
}

// First get_verbose, without the password, shows that the API answers and yields the current
// level; then set_verbose sends that level back with the password. A level of "2" makes the
// parameters "[2]". Failures other than a foreign listener or a 401 give NotYet, so that the
// caller can probe again.
ManagementApi::Probe ManagementApi::probe()
{
    const Listener found = listener();
    if (found == Listener::Foreign)
        return Probe::ForeignListener;
    if (found == Listener::None)
        return Probe::NotYet;
    // Setting the verbosity it already has changes nothing and needs the password.
    HttpReply verbosity;
    std::string level;
    // The level is pasted unquoted into the next request, so one with any character but a decimal
    // digit, such as "-1", is turned away.
    if (!exchange(jsonRpcRequest("get_verbose", "", ""), verbosity) || verbosity.status != 200 ||
        !jsonField(verbosity.body, "result", level) ||
        level.find_first_not_of("0123456789") != std::string::npos)
        return Probe::NotYet;
    HttpReply authenticated;
    if (!call("set_verbose", "[" + level + "]", true, authenticated))
        return Probe::NotYet;
    if (authenticated.status == 401)
        return Probe::PasswordRefused;
    return authenticated.status == 200 ? Probe::Ready : Probe::NotYet;
}

// Returns nothing: a stop that failed shows only in the log, and whether the edge ended has to be
// learnt from its process.
void ManagementApi::requestStop()
{
    HttpReply reply;
    if (!call("stop", "", true, reply)) {
        LOG_WARN("The stop request could not be sent to the edge's management port " +
                 std::to_string(port_));
        return;
    }
    if (reply.status != 200)
        LOG_WARN("The edge's management API refused the stop request with HTTP status " +
                 std::to_string(reply.status));
}

// The state is written only after both calls succeeded, so on false the caller's earlier values
// remain intact.
bool ManagementApi::readState(EdgeState& state)
{
    HttpReply info;
    HttpReply supernodes;
    if (!call("get_info", "", false, info) || info.status != 200 ||
        !call("get_supernodes", "", false, supernodes) || supernodes.status != 200)
        return false;
    std::string address;
    state.known = true;
    state.address =
        jsonField(info.body, "ip4addr", address) && address != "0.0.0.0" ? address : std::string();
    state.supernodeReached = supernodeAnswered(supernodes.body);
    return true;
}

}  // namespace N3NHelper
