// The stock n3n edge, built from n3n's source, started by the installed service
// as bin\n3n-edge.exe. It provides no keep-running word: the service holds it
// through its management API. Under Wine it never gets its tunnel up: against an
// unreachable supernode it waits with its API up; against a real one it fails at
// its TAP step and exits with 1.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "InfoFields.h"
#include "ServiceTestSupport.h"
#include "n3n/EdgeConnection.h"
#include "n3n/ManagementProtocol.h"
#include "common/ServiceSettings.h"

namespace {

using namespace testing_support;

const char* const apiLinePrefix = "The edge (process ";
// Nothing answers UDP there: the edge keeps waiting for its supernode.
const char* const unreachableSupernode = "127.0.0.1:9";
// A disconnect through the API ends the edge in well under a second; without
// it the edge would run until the 10 s bound.
const DWORD disconnectBoundMs = 5000;

void setSupernodeValue(const std::string& value)
{
    const LSTATUS written = RegSetKeyValueA(HKEY_LOCAL_MACHINE, parametersKeyPath,
                                            supernodeValueName, REG_SZ, value.c_str(),
                                            static_cast<DWORD>(value.size() + 1));
    ASSERT_EQ(written, ERROR_SUCCESS);
}

// The edge's pid and management port as the service's line names them.
struct ApiLine {
    DWORD pid = 0;
    USHORT port = 0;
};

ApiLine parseApiLine(const std::vector<LogEntry>& entries)
{
    ApiLine line;
    const int index = findEntry(entries, startingWith(apiLinePrefix));
    if (index < 0)
        return line;
    const std::string& text = entries[static_cast<size_t>(index)].message;
    line.pid = std::stoul(text.substr(std::string(apiLinePrefix).size()));
    line.port = static_cast<USHORT>(std::stoul(text.substr(text.find("management port ") + 16)));
    return line;
}

// One HTTP exchange with the edge's API from this test process: the status, or 0.
int postToEdge(USHORT port, const std::string& request)
{
    WSADATA data = {};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return 0;
    const SOCKET socket = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in6 address = {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    DWORD timeoutMs = 5000;
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs),
               sizeof timeoutMs);
    int status = 0;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(socket, request.data(), static_cast<int>(request.size()), 0) ==
            static_cast<int>(request.size())) {
        std::string received;
        char buffer[1024];
        N3NHelper::HttpReply reply;
        for (int chunk; (chunk = recv(socket, buffer, sizeof buffer, 0)) > 0;) {
            received.append(buffer, static_cast<size_t>(chunk));
            if (N3NHelper::parseHttpReply(received, reply) == N3NHelper::ReplyParse::Complete) {
                status = reply.status;
                break;
            }
        }
    }
    closesocket(socket);
    WSACleanup();
    return status;
}

bool anyEntryContains(const std::vector<LogEntry>& entries, const std::string& text,
                      size_t from = 0)
{
    for (size_t i = from; i < entries.size(); ++i)
        if (entries[i].message.find(text) != std::string::npos)
            return true;
    return false;
}

class RealEdge : public RunningServiceTest {
protected:
    RealEdge() : RunningServiceTest("real edge") {}

    // The real edge in place of the stand-in, the supernode set, the service
    // installed, and a client that has connected for the community.
    void connectThroughTheRealEdge(const std::string& supernode, PipeClient& client,
                                   const std::string& community = "home")
    {
        copyFileOrFail(testDirectory() + "real-n3n-edge.exe",
                       service().binDirectory() + "n3n-edge.exe");
        ASSERT_NO_FATAL_FAILURE(setSupernodeValue(supernode));
        ASSERT_TRUE(service().installAndWaitForPipe()) << service().installReport();
        ASSERT_NO_FATAL_FAILURE(openClient(client));
        ASSERT_TRUE(client.request("connect: " + community, reply)) << client.lastError();
    }

    std::string reply;
};

// Held through its API: answered as soon as the API took the service's
// password, told apart from an edge with a word without any word at all, and
// stopped through the API at the disconnect, with no need to end it.
TEST_F(RealEdge, ConnectIsAnsweredThroughItsApiAndADisconnectStopsItThroughIt)
{
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(connectThroughTheRealEdge(unreachableSupernode, client));
    EXPECT_EQ(reply, "Connected to home");
    const ApiLine api = parseApiLine(entries());
    ASSERT_NE(api.pid, 0u) << "no line naming the edge's management API";
    ProcessWatch edge(api.pid);
    ASSERT_TRUE(edge.opened());

    ASSERT_TRUE(client.request("status", reply));
    EXPECT_EQ(reply, "Connected to home");
    // What its API tells: a supernode that never answered, and so no address.
    ASSERT_TRUE(client.request("info", reply));
    std::map<std::string, std::string> fields = infoFieldsByKey(reply);
    EXPECT_EQ(fields["state"], "connected") << reply;
    EXPECT_EQ(fields["pid"], std::to_string(api.pid));
    EXPECT_EQ(fields["supernode"], unreachableSupernode);
    EXPECT_EQ(fields["reached"], "no");
    EXPECT_EQ(fields["address"], "");

    const ULONGLONG sent = GetTickCount64();
    ASSERT_TRUE(client.request("disconnect", reply));
    EXPECT_LT(GetTickCount64() - sent, disconnectBoundMs);
    EXPECT_EQ(reply, "Disconnected");
    EXPECT_TRUE(edge.ended());
    EXPECT_TRUE(logged("Disconnect complete"));
    EXPECT_FALSE(anyEntryContains(entries(), "did not end"));
    EXPECT_FALSE(anyEntryContains(entries(), "OpenFileMapping failed"));
    EXPECT_FALSE(anyEntryContains(entries(), "The edge ended on its own"));
    ASSERT_TRUE(client.request("info", reply));
    fields = infoFieldsByKey(reply);
    EXPECT_EQ(fields["state"], "disconnected") << reply;
    EXPECT_EQ(fields["reached"], "unknown");
    EXPECT_EQ(fields["failure"], "");
}

// Any local process may reach the API; only the service's password stops the
// edge. The edge's well-known default password and no password are refused.
TEST_F(RealEdge, AStopRequestWithoutTheServicesPasswordIsRefusedAndTheEdgeRunsOn)
{
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(connectThroughTheRealEdge(unreachableSupernode, client));
    ASSERT_EQ(reply, "Connected to home");
    const ApiLine api = parseApiLine(entries());
    ASSERT_NE(api.port, 0);
    ProcessWatch edge(api.pid);

    EXPECT_EQ(postToEdge(api.port, N3NHelper::jsonRpcRequest("stop", "", "n3n")), 401);
    EXPECT_EQ(postToEdge(api.port, N3NHelper::jsonRpcRequest("stop", "", "")), 401);
    EXPECT_FALSE(edge.waitForEnd(500));
    ASSERT_TRUE(client.request("status", reply));
    EXPECT_EQ(reply, "Connected to home");

    ASSERT_TRUE(client.request("disconnect", reply));
    EXPECT_TRUE(edge.waitForEnd(disconnectBoundMs));
}

// The service's stop with the real edge held stops it through its API too.
TEST_F(RealEdge, ServiceStopWithTheEdgeHeldStopsItThroughItsApi)
{
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(connectThroughTheRealEdge(unreachableSupernode, client));
    ASSERT_EQ(reply, "Connected to home");
    ProcessWatch edge(parseApiLine(entries()).pid);
    ASSERT_TRUE(edge.opened());
    client.close();

    ASSERT_TRUE(service().stopService());
    EXPECT_TRUE(edge.ended());
    EXPECT_TRUE(containsInOrder(
        entries(), {info("Stopping pipe server"), info("Disconnect complete"), info("Goodbye")}));
    EXPECT_FALSE(anyEntryContains(entries(), "did not end"));
}

// The edge would cut a longer community short and join another one.
TEST_F(RealEdge, ACommunityOfTwentyBytesIsRefusedBeforeAnyStartAndNineteenAreTaken)
{
    PipeClient client;
    const std::string twenty = "abcdefghijklmnopqrst";
    ASSERT_NO_FATAL_FAILURE(connectThroughTheRealEdge(unreachableSupernode, client, twenty));
    EXPECT_EQ(reply, "Connection to " + twenty + " failed");
    EXPECT_TRUE(containsInOrder(
        entries(),
        {error(
            "Failed to start edge: the community is 20 bytes long; the edge takes at most 19")}));
    EXPECT_FALSE(logged("Waiting 2s for N3N to be ready"));

    const std::string nineteen = twenty.substr(0, 19);
    ASSERT_TRUE(client.request("connect: " + nineteen, reply));
    EXPECT_EQ(reply, "Connected to " + nineteen);
    ASSERT_TRUE(client.request("disconnect", reply));
}

// Against a real supernode the edge gets its answer and then fails where Wine
// has no TAP driver: its own words reach the log before the line that names its
// exit code, and the launcher is told it is disconnected.
TEST_F(RealEdge, AgainstARealSupernodeItsLastOutputPrecedesItsExitCodeAndStatusSaysDisconnected)
{
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(
        connectThroughTheRealEdge("127.0.0.1:" + std::to_string(TEST_SUPERNODE_PORT), client));
    if (reply == "Connected to home") {
        ASSERT_TRUE(waitUntil(
            [&] { return client.request("status", reply) && reply == "Disconnected"; }, 20000, 200))
            << reply;
    } else {
        EXPECT_EQ(reply, "Connection to home failed");
    }

    const std::vector<LogEntry> log = entries();
    int output = -1;
    int exitLine = -1;
    for (size_t i = 0; i < log.size(); ++i) {
        if (output < 0 && log[i].message.rfind("edge: ", 0) == 0 &&
            log[i].message.find("Unable to read registry") != std::string::npos)
            output = static_cast<int>(i);
        if (exitLine < 0 && log[i].message.find("with exit code 1") != std::string::npos)
            exitLine = static_cast<int>(i);
    }
    ASSERT_GE(output, 0) << "the edge's registry failure is not in the log";
    ASSERT_GE(exitLine, 0) << "no line names the edge's exit code 1";
    EXPECT_LT(output, exitLine);

    // The launcher learns the same: the exit code and the edge's last line,
    // whether the edge ended during its start or while held.
    std::string lastLine;
    for (int i = 0; i < exitLine; ++i)
        if (log[static_cast<size_t>(i)].message.rfind("edge: ", 0) == 0)
            lastLine = log[static_cast<size_t>(i)].message.substr(6);
    ASSERT_FALSE(lastLine.empty());
    ASSERT_TRUE(client.request("info", reply));
    const std::map<std::string, std::string> fields = infoFieldsByKey(reply);
    EXPECT_EQ(fields.at("state"), "disconnected") << reply;
    const std::string& failure = fields.at("failure");
    EXPECT_TRUE(failure == "the edge ended with exit code 1: " + lastLine ||
                failure == "The edge ended during its start with exit code 1: " + lastLine)
        << failure << "\nlast line: " << lastLine;
}

}  // namespace
