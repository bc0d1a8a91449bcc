#pragma once

// What the stock n3n edge answers on its management API (JSON-RPC over HTTP/1.1,
// Basic authentication whose user name is ignored), for the calls the service
// makes. Pure text in, text out: the stand-in edge serves it, and tests that
// play the edge in process use it too.

#include <cstddef>
#include <string>

namespace stand_in {

// What a request's Authorization header held, against the edge's password.
enum class PasswordSeen { None, Accepted, Refused };

const char* passwordSeenText(PasswordSeen seen);  // "none", "accepted", "refused"

struct ApiAnswer {
    std::string method;  // empty when the request named none
    std::string params;  // as written, or empty
    PasswordSeen password = PasswordSeen::None;
    std::string reply;       // the whole HTTP reply
    bool stopAccepted = false;  // an authenticated stop: the edge ends after the reply
};

// What the edge tells about itself while it waits for its supernode.
struct ApiState {
    unsigned verbosity = 2;
    std::string supernode;
};

// Whether bytes hold a whole request: the headers and as much body as their
// Content-Length names. length is then the request's size.
bool wholeRequest(const std::string& bytes, std::size_t& length);

// The edge's answer to one whole request. set_verbose and stop need the
// password; an absent or other one gets 401, as the stock edge answers it.
ApiAnswer answerRequest(const std::string& request, const std::string& password, ApiState& state);

}  // namespace stand_in
