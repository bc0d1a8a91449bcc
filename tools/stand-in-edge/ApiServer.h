#pragma once

// Winsock first: <windows.h> would bring in the older socket header.
#include <winsock2.h>

#include <functional>
#include <string>

#include "ApiAnswers.h"

namespace stand_in {

// The management API on [::1]:port as the stock edge serves it: backlog 1, one
// request a connection, answered in turn. Used by the thread that made it.
class ApiServer {
public:
    ApiServer() = default;
    ~ApiServer();
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    // Listens on [::1]:port (0: a free port of the system's choice). False,
    // with the Winsock error, when it cannot.
    bool listen(unsigned short port, int& error);
    unsigned short port() const { return port_; }

    // Answers requests until an accepted stop has been answered (true) or
    // keepServing turns false (false). Each answer is handed to answered
    // before its reply is sent, so whoever sees the reply finds it recorded;
    // a connection that brought no whole request is handed on with no method.
    bool serve(const std::string& password, ApiState& state,
               const std::function<void(const ApiAnswer&)>& answered,
               const std::function<bool()>& keepServing);

private:
    bool winsockStarted_ = false;
    SOCKET listening_ = INVALID_SOCKET;
    unsigned short port_ = 0;
};

}  // namespace stand_in
