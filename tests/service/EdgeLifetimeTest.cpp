// The held edge under the installed service: an edge that ends on its own is
// seen at once, one that never ends cannot wedge a disconnect or the stop, and a
// connect the stop overtakes leaves no edge behind.
#include <shlobj.h>

#include <algorithm>

#include "ServiceTestSupport.h"
#include "n3n/EdgeCommandLine.h"
#include "n3n/EdgeConnection.h"
#include "n3n/EdgeProfile.h"

namespace {

using namespace testing_support;

// Slack on top of the edge's stop bound for ending it, the reply and Wine.
const DWORD boundSlackMs = 3000;

using EdgeLifetime = RunningServiceTest;

enum class ClientState { Idle, None };

class EdgeEndingOnItsOwn : public RunningServiceTest, public ::testing::WithParamInterface<ClientState> {};

// Seen whatever the service thread waits for: a client's next message, or the
// next client.
TEST_P(EdgeEndingOnItsOwn, IsReleasedWithinOneSecondNamingItsExitCode)
{
    ASSERT_TRUE(service().installAndWaitForPipe());
    service().setEdgeMode("crash-on-signal\nexit-code=0xC0000005\n");
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClientAndConnectEdge(client));
    ProcessWatch edge(edgeRecord().pid);
    ASSERT_TRUE(edge.opened());
    if (GetParam() == ClientState::None) {
        const size_t mark = logMark();
        client.close();
        ASSERT_TRUE(waitForEntry("Waiting for client connection", mark));
    }
    const size_t mark = logMark();

    writeFileBytes(service().binDirectory() + "n3n-edge.crash", "");
    ASSERT_TRUE(edge.waitForEnd(20000));
    const ULONGLONG ended = GetTickCount64();
    const std::string warning = "The edge ended on its own with exit code 3221225477 (0xC0000005)";
    ASSERT_TRUE(waitForEntry(warning, mark, 5000));
    EXPECT_LT(GetTickCount64() - ended, 1000u);
    EXPECT_EQ(entriesSince(mark), std::vector<LogEntry>{LogEntry(warn(warning))});

    // Not connected any more: the state says so and a disconnect stops nothing.
    if (GetParam() == ClientState::None) {
        ASSERT_NO_FATAL_FAILURE(openClient(client));
    }
    takeTurn(client, "status", "Disconnected", info("Disconnected"));
    const std::vector<LogEntry> turn = takeTurn(client, "disconnect", "Disconnected", info("Disconnected"));
    EXPECT_EQ(countEntries(turn, "Disconnect complete"), 0);
    EXPECT_EQ(countEntries(entries(), warning), 1);
}

INSTANTIATE_TEST_SUITE_P(Client, EdgeEndingOnItsOwn, ::testing::Values(ClientState::Idle, ClientState::None),
                         [](const ::testing::TestParamInfo<ClientState>& param) {
                             return std::string(param.param == ClientState::Idle ? "ClientIdle" : "NoClient");
                         });

// Bounded from the edge's own start (a loaded machine may take long to start a
// process), well below the 2 s start wait that the edge's end cuts short.
TEST_F(EdgeLifetime, EdgeThatEndsDuringItsStartFailsTheConnectWellBeforeTheStartWaitEnds)
{
    ASSERT_TRUE(service().installAndWaitForPipe());
    service().setEdgeMode("exit-at-once\nexit-code=7\n");
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClient(client));

    const size_t mark = logMark();
    std::string reply;
    ASSERT_TRUE(client.request("connect", reply)) << client.lastError();
    const ULONGLONG answered = GetTickCount64();
    EXPECT_EQ(reply, "Connection to main failed");
    ASSERT_NE(edgeRecord().startTick, 0u);
    EXPECT_LT(answered - edgeRecord().startTick, N3NHelper::edgeStartupWaitMs * 3 / 4);
    ASSERT_TRUE(waitForEntry("Connection to main failed: 1067", mark));
    const std::vector<LogEntry> turn = entriesSince(mark);
    EXPECT_EQ(turn, (std::vector<LogEntry>{info("Received message: connect"),
                                           info("Starting the edge against supernode " CONFIGURED_SUPERNODE_HOST
                                                ":27335 (built-in default)"),
                                           info("Waiting 2s for N3N to be ready"),
                                           error("The edge ended during its start with exit code 7"),
                                           error("Connection to main failed: 1067")}));
}

// An edge that ignores the stop value: the disconnect waits for it no longer
// than the bound, then ends it, says so, and the service serves on.
TEST_F(EdgeLifetime, DisconnectOfAnEdgeThatNeverEndsIsAnsweredWithinTheBound)
{
    ASSERT_TRUE(service().installAndWaitForPipe());
    service().setEdgeMode("never-end\n");
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClientAndConnectEdge(client));
    const DWORD pid = edgeRecord().pid;

    const ULONGLONG sent = GetTickCount64();
    const std::vector<LogEntry> turn = takeTurn(client, "disconnect", "Disconnected", info("Disconnected"));
    EXPECT_LT(GetTickCount64() - sent, N3NHelper::edgeStopBoundMs + boundSlackMs);
    EXPECT_EQ(turn, (std::vector<LogEntry>{info("Received message: disconnect"),
                                           warn("Edge process " + std::to_string(pid) +
                                                " did not end within 10 s of the stop value; ended it"),
                                           info("Disconnect complete"), info("Disconnected")}));
    EXPECT_FALSE(processRunning(pid));
    client.close();

    PipeClient next;
    ASSERT_NO_FATAL_FAILURE(openServedClient(next));
}

// The handler returns at once whatever the edge does; the service thread ends
// the edge at the bound and reports STOPPED itself. Meanwhile it shows the
// service manager progress: the checkpoint rises about once a second.
TEST_F(EdgeLifetime, StopWithAnEdgeThatNeverEndsIsStoppedWithinTheBound)
{
    ASSERT_TRUE(service().installAndWaitForPipe());
    service().setEdgeMode("never-end\n");
    {
        PipeClient client;
        ASSERT_NO_FATAL_FAILURE(openClientAndConnectEdge(client));
    }
    ProcessWatch edge(edgeRecord().pid);
    ASSERT_TRUE(edge.opened());

    const ULONGLONG sent = GetTickCount64();
    ASSERT_TRUE(sendStopControl(serviceName));
    EXPECT_LT(GetTickCount64() - sent, 1000u) << "the stop control was not answered at once";
    DWORD highestCheckpoint = 0;
    const bool stopped = waitUntil(
        [&] {
            const OpenedService handle(serviceName, SERVICE_QUERY_STATUS);
            SERVICE_STATUS status = {};
            if (!handle || !QueryServiceStatus(handle.get(), &status))
                return false;
            if (status.dwCurrentState == SERVICE_STOP_PENDING)
                highestCheckpoint = std::max(highestCheckpoint, status.dwCheckPoint);
            return status.dwCurrentState == SERVICE_STOPPED;
        },
        N3NHelper::edgeStopBoundMs + 20000, 5);
    ASSERT_TRUE(stopped);
    EXPECT_LT(GetTickCount64() - sent, N3NHelper::edgeStopBoundMs + 2000);
    // Without that progress the checkpoint stays at the handler's report and
    // the service thread's first one (2) for the whole 10 s.
    EXPECT_GE(highestCheckpoint, 5u);
    EXPECT_TRUE(edge.ended());
    EXPECT_GE(findEntry(entries(), "Disconnect complete"), 0);
}

// A connect read just before the stop, still busy stopping the edge it
// replaces when the stop arrives: it starts nothing more, the edge it replaces
// is stopped, and no edge is left when the service reports STOPPED.
TEST_F(EdgeLifetime, ConnectOvertakenByTheStopLeavesNoEdge)
{
    ASSERT_TRUE(service().installAndWaitForPipe());
    service().setEdgeMode("linger-ms=1500\n");
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClientAndConnectEdge(client));
    ProcessWatch replaced(edgeRecord().pid);
    ASSERT_TRUE(replaced.opened());
    service().setEdgeMode("");

    const size_t mark = logMark();
    ASSERT_TRUE(client.send("connect"));
    ASSERT_TRUE(waitForEntry("Received message: connect", mark));
    ASSERT_TRUE(sendStopControl(serviceName));
    ASSERT_TRUE(waitForServiceStopped(20000, 1));
    // Right at STOPPED, before the service's process (and with it the edge's job) is gone.
    const EdgeRecord last = edgeRecord();
    EXPECT_TRUE(replaced.ended());
    EXPECT_FALSE(processRunning(last.pid));

    std::string reply;
    if (client.receive(reply)) {
        EXPECT_EQ(reply, "Connection to main failed");
    }
    const std::vector<LogEntry> log = entriesSince(mark);
    EXPECT_EQ(findEntry(log, "Connected to main"), -1);
    EXPECT_GE(findEntry(log, "Connection to main failed: 995"), 0);
    EXPECT_EQ(countEntries(log, "Disconnect complete"), 1);
}

// A service ended while an edge started (killed, or the power lost) leaves
// the edge's settings file, with the password it gave that edge, behind: the
// next start of the service removes it and says so. A start without one says
// nothing of it.
TEST_F(EdgeLifetime, SettingsFileLeftByAnEarlierRunIsRemovedAtTheStart)
{
    std::wstring directory;
    ASSERT_TRUE(N3NHelper::ansiToUtf16(service().directory(), directory));
    const std::wstring widePath = N3NHelper::edgeSettingsPath(directory);
    const std::string settingsPath(widePath.begin(), widePath.end());
    const size_t folderEnd = settingsPath.find_last_of('\\');
    ASSERT_EQ(SHCreateDirectoryExA(nullptr, settingsPath.substr(0, folderEnd).c_str(), nullptr), ERROR_SUCCESS);
    writeFileBytes(settingsPath, N3NHelper::edgeSettingsText(50123, std::string(48, 'a')));

    ASSERT_TRUE(service().installAndWaitForPipe()) << service().installReport();
    EXPECT_FALSE(fileExists(settingsPath));
    EXPECT_EQ(countEntries(entries(), N3NHelper::leftoverSettingsRemovedMessage), 1);

    ASSERT_TRUE(service().stopService());
    const size_t mark = logMark();
    const OpenedService handle(serviceName, SERVICE_START);
    ASSERT_TRUE(handle) << GetLastError();
    ASSERT_TRUE(StartServiceA(handle.get(), 0, nullptr)) << GetLastError();
    ASSERT_TRUE(waitForPipe());
    ASSERT_TRUE(waitForEntry("Starting pipe server", mark));
    EXPECT_EQ(countEntries(entriesSince(mark), N3NHelper::leftoverSettingsRemovedMessage), 0);
}

}  // namespace
