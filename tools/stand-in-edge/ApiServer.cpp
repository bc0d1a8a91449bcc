/*
 * Serves answerRequest's replies over a loopback IPv6 socket, one connection at a time on the
 * calling thread. listen must have succeeded before serve is called. serve then alternates between
 * a short wait for a connection and asking keepServing; each connection is read, answered,
 * reported through the callback, replied to and closed before the next is accepted.
 */
#include "ApiServer.h"

#include <ws2tcpip.h>

namespace stand_in {

namespace {

// How long serve may wait before it asks keepServing again.
const long acceptPollMs = 20;
// Applied as the socket's receive timeout, so it bounds each recv, not their sum.
const DWORD requestBoundMs = 2000;
// The service's requests are small; a larger one is not answered.
const size_t largestRequestBytes = 64 * 1024;

// Reads one request from the connection; false when it did not come whole.
bool readRequest(SOCKET connection, std::string& request)
{
    const DWORD bound = requestBoundMs;
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&bound),
               sizeof bound);
    std::string received;
    char buffer[2048];
    size_t length = 0;
    while (!wholeRequest(received, length)) {
        const int chunk = recv(connection, buffer, sizeof buffer, 0);
        // 0 means the peer closed, a negative value an error or the timeout. The size is checked
        // before appending, so received can pass the limit by at most one buffer.
        if (chunk <= 0 || received.size() > largestRequestBytes)
            return false;
        received.append(buffer, static_cast<size_t>(chunk));
    }
    request = received.substr(0, length);
    return true;
}

void sendAll(SOCKET connection, const std::string& bytes)
{
    // send may take only part of the bytes, so the rest is offered again. An empty reply sends
    // nothing.
    for (size_t sent = 0; sent < bytes.size();) {
        const int chunk =
            send(connection, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
        if (chunk <= 0)
            return;
        sent += static_cast<size_t>(chunk);
    }
}

}  // namespace

ApiServer::~ApiServer()
{
    // The socket is closed while Winsock is still up. Both steps check what listen reached, so a
    // listen that failed halfway is cleaned up too.
    if (listening_ != INVALID_SOCKET)
        closesocket(listening_);
    if (winsockStarted_)
        WSACleanup();
}

bool ApiServer::listen(unsigned short port, int& error)
{
    WSADATA data = {};
    error = WSAStartup(MAKEWORD(2, 2), &data);
    if (error != 0)
        return false;
    // Set only after WSAStartup succeeded, because each success needs one matching WSACleanup.
    winsockStarted_ = true;
    listening_ = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in6 address = {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    int length = sizeof address;
    if (listening_ == INVALID_SOCKET ||
        bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening_, 1) != 0 ||
        getsockname(listening_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = WSAGetLastError();
        return false;
    }
    // getsockname has overwritten address, so for port 0 this is the port the system picked.
    port_ = ntohs(address.sin6_port);
    return true;
}

bool ApiServer::serve(const std::string& password, ApiState& state,
                      const std::function<void(const ApiAnswer&)>& answered,
                      const std::function<bool()>& keepServing)
{
    while (keepServing()) {
        // select rewrites the set to the sockets that are ready, so it is filled anew each round.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listening_, &readable);
        timeval poll = {0, acceptPollMs * 1000};
        const int ready = select(0, &readable, nullptr, nullptr, &poll);
        if (ready == SOCKET_ERROR)
            return false;
        if (ready != 1)
            continue;
        const SOCKET connection = accept(listening_, nullptr, nullptr);
        if (connection == INVALID_SOCKET)
            continue;
        std::string request;
        ApiAnswer answer;
        // When no whole request came, answer keeps its defaults: the callback sees an empty method
        // and no reply is sent.
        if (readRequest(connection, request))
            answer = answerRequest(request, password, state);
        answered(answer);
        sendAll(connection, answer.reply);
        // Ends the sending side after the reply, so the client reads the end of the stream behind
        // it.
        shutdown(connection, SD_SEND);
        closesocket(connection);
        // Looked at only now, so the client that asked for the stop has been sent its answer.
        if (answer.stopAccepted)
            return true;
    }
    return false;
}

}  // namespace stand_in
