// Winsock first: <windows.h> would bring in the older socket header.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "RivalManagementApi.h"

#include <utility>

#include "TestSupport.h"
#include "n3n/EdgeCommandLine.h"
#include "n3n/EdgeProfile.h"
#include "n3n/LoopbackSocket.h"
#include "n3n/ManagementPort.h"

namespace testing_support {

namespace {

const DWORD pollMs = 5;
const DWORD settingsBoundMs = 20000;

// The port in the settings text ("port=N" on a line of its own); 0 when none.
USHORT portIn(const std::string& settings)
{
    // The newline in the pattern keeps a longer key that merely ends in "port=" from matching, so
    // a port on the very first line is not found. The match is 6 characters long: in
    // "\nport=5000\n" the number is read from the 5 and ends at the newline.
    const size_t at = settings.find("\nport=");
    return at == std::string::npos ? 0 : static_cast<USHORT>(std::stoul(settings.substr(at + 6)));
}

// One request, whole: its headers and as much body as they announce.
bool receiveRequest(SOCKET client, std::string& request)
{
    char buffer[2048];
    for (;;) {
        // Checked before each receive, since a request may arrive in several pieces. With
        // headerEnd at 100 and an announced body of 40, it is whole at 144 bytes, the 4 being the
        // blank line's own characters.
        const size_t headerEnd = request.find("\r\n\r\n");
        if (headerEnd != std::string::npos) {
            const size_t length = request.find("Content-Length: ");
            const size_t body = length == std::string::npos ? 0 : std::stoul(request.substr(length + 16));
            if (request.size() >= headerEnd + 4 + body)
                return true;
        }
        const int received = recv(client, buffer, sizeof buffer, 0);
        if (received <= 0)
            return false;
        request.append(buffer, static_cast<size_t>(received));
    }
}

void sendReply(SOCKET client, const std::string& body)
{
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    send(client, reply.data(), static_cast<int>(reply.size()), 0);
}

}  // namespace

RivalManagementApi::RivalManagementApi(const std::string& programDirectory,
                                       std::function<void()> beforeFirstAnswer)
    : beforeFirstAnswer_(std::move(beforeFirstAnswer))
{
    std::wstring directory;
    N3NHelper::ansiToUtf16(programDirectory, directory);
    const std::wstring widePath = N3NHelper::edgeSettingsPath(directory);
    // Narrows the path one character at a time, which keeps it intact only for ASCII. The thread
    // gets its own copy of the string, so run's reference outlives this constructor.
    thread_ = std::thread(&RivalManagementApi::run, this, std::string(widePath.begin(), widePath.end()));
}

RivalManagementApi::~RivalManagementApi()
{
    // Set before the join: run leaves its loops only on this flag or a failure.
    stopping_ = true;
    thread_.join();
}

void RivalManagementApi::run(const std::string& settingsPath)
{
    USHORT port = 0;
    // Counts the sleeps, not the clock: at most 20000 / 5 = 4000 looks. A file that has no port
    // line yet is read again at the next look.
    for (DWORD waited = 0; port == 0 && !stopping_ && waited < settingsBoundMs; waited += pollMs) {
        if (fileExists(settingsPath))
            port = portIn(readFileBytes(settingsPath));
        if (port == 0)
            Sleep(pollMs);
    }
    if (port == 0 || !N3NHelper::startWinsock())
        return;
    const N3NHelper::UniqueSocket listener(socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in6 address = {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    if (listener.get() == INVALID_SOCKET ||
        bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.get(), 4) != 0)
        return;
    // Published only once listening succeeded, so a nonzero port() means connections can be made.
    port_ = port;
    while (!stopping_) {
        // select overwrites the set, so it is rebuilt each turn. The 5 ms timeout lets the loop
        // notice stopping_ when nobody connects.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener.get(), &readable);
        timeval wait = {0, static_cast<long>(pollMs * 1000)};
        if (select(0, &readable, nullptr, nullptr, &wait) != 1)
            continue;
        const N3NHelper::UniqueSocket client(accept(listener.get(), nullptr, nullptr));
        std::string request;
        if (client.get() == INVALID_SOCKET || !receiveRequest(client.get(), request))
            continue;
        // The count rises only after a reply, so the callback runs on this thread while the first
        // whole request still awaits its answer; dropped connections don't use it up.
        if (answered_ == 0 && beforeFirstAnswer_)
            beforeFirstAnswer_();
        sendReply(client.get(), request.find("\"get_verbose\"") != std::string::npos
                                    ? "{\"jsonrpc\":\"2.0\",\"result\":2,\"id\":\"1\"}"
                                    : "{\"jsonrpc\":\"2.0\",\"result\":null,\"id\":\"1\"}");
        ++answered_;
    }
}

}  // namespace testing_support
