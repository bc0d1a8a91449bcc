// The service under the Service Control Manager: the stop, from wherever the
// service is when it arrives, controls it ignores, and removal while it runs.
#include <atomic>
#include <iostream>
#include <memory>
#include <random>
#include <thread>

#include "CaseName.h"
#include "CommandProtocol.h"
#include "ServiceTestSupport.h"

namespace {

using namespace testing_support;

// Bound for a process that must end after the service manager saw it stop.
const DWORD processEndBoundMs = 20000;

enum class Where { WaitingForClient, ClientIdle, EdgeHeld, RetryPause };

struct StopCase {
    const char* name;
    Where where;
    std::vector<LogEntry> closingLines;  // logged after the stop, in this order
    int pipeServerStoppedLines;
};

void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.name;
}

class ServiceStop : public RunningServiceTest, public ::testing::WithParamInterface<StopCase> {
protected:
    void bringServiceTo(Where where)
    {
        if (where == Where::RetryPause) {
            squatter_ = std::make_unique<SquattedPipe>();
            ASSERT_TRUE(squatter_->created()) << squatter_->creationError();
            ASSERT_EQ(service().run("--install").exitCode, 0u);
            ASSERT_TRUE(waitForEntry("Retrying pipe server in 1s"));
            return;
        }
        ASSERT_TRUE(service().installAndWaitForPipe());
        if (where == Where::ClientIdle) {
            ASSERT_NO_FATAL_FAILURE(openServedClient(client_));
        } else if (where == Where::EdgeHeld) {
            // The edge outlives the conversation that started it.
            ASSERT_NO_FATAL_FAILURE(openClientAndConnectEdge(client_));
            const size_t mark = logMark();
            client_.close();
            ASSERT_TRUE(waitForEntry("Waiting for client connection", mark));
        } else {
            ASSERT_TRUE(waitForEntry("Waiting for client connection"));
        }
    }

private:
    PipeClient client_;
    std::unique_ptr<SquattedPipe> squatter_;
};

// Measured from the stop control: a pipe call the stop does not end, or an edge
// it does not stop at once, would keep the service from STOPPED far longer.
TEST_P(ServiceStop, ReachesStoppedWithinOneSecondAfterClosingThePipeAndTheEdge)
{
    const StopCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(bringServiceTo(c.where));
    ProcessWatch serviceProcess(queryServiceProcessId(serviceName));
    ASSERT_TRUE(serviceProcess.opened());
    const bool edgeHeld = c.where == Where::EdgeHeld;
    ProcessWatch edge(edgeHeld ? edgeRecord().pid : 0);
    ASSERT_EQ(edge.opened(), edgeHeld);
    const size_t mark = logMark();

    const ULONGLONG sent = GetTickCount64();
    ASSERT_TRUE(sendStopControl(serviceName));
    ASSERT_TRUE(waitForServiceStopped(20000, 1));
    EXPECT_LT(GetTickCount64() - sent, 1000u);
    // The edge is gone before the service reports itself stopped.
    if (edgeHeld) {
        EXPECT_TRUE(edge.ended());
    }
    ASSERT_TRUE(serviceProcess.waitForEnd(processEndBoundMs));
    EXPECT_EQ(serviceProcess.exitCode(), 0u);

    const std::vector<LogEntry> log = entriesSince(mark);
    EXPECT_TRUE(containsInOrder(log, c.closingLines));
    EXPECT_EQ(countEntries(log, "Named pipe server stopped."), c.pipeServerStoppedLines);
    EXPECT_EQ(countEntries(log, "Disconnect complete"), edgeHeld ? 1 : 0);
    if (edgeHeld) {
        EXPECT_TRUE(edgeRecord().ended);
    }
}

// Each row brings the service to a state that it has entered once its last
// line is logged; the stop may land just before the blocking call or inside it.
// Both moments end the same way, as every pipe call is waited on together with
// the stop; StopsAtRandomMoments covers the moments in between.
const StopCase stopCases[] = {
    {"WaitingForClient",
     Where::WaitingForClient,
     {error("Failed to connect to pipe. Error: 995"), info("Named pipe server stopped."),
      info("Stopping pipe server"), info("Goodbye")},
     1},
    {"ClientConnectedAndIdle",
     Where::ClientIdle,
     {error("ReadFile failed, error: 995"), info("Named pipe server stopped."),
      info("Stopping pipe server"), info("Goodbye")},
     1},
    {"EdgeConnected",
     Where::EdgeHeld,
     {error("Failed to connect to pipe. Error: 995"), info("Named pipe server stopped."),
      info("Stopping pipe server"), info("Goodbye")},
     1},
    // No instance exists during the pause, so none is closed.
    {"PauseBeforePipeRetry", Where::RetryPause, {info("Stopping pipe server"), info("Goodbye")}, 0},
};

INSTANTIATE_TEST_SUITE_P(Where, ServiceStop, ::testing::ValuesIn(stopCases),
                         testing_support::CaseName());

using ServiceControl = RunningServiceTest;

TEST_F(ServiceControl, InterrogateChangesNothingAndTheConversationGoesOn)
{
    ASSERT_TRUE(service().installAndWaitForPipe());
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openServedClient(client));
    const size_t mark = logMark();

    {
        const OpenedService handle(serviceName, SERVICE_INTERROGATE);
        ASSERT_TRUE(handle) << GetLastError();
        SERVICE_STATUS status = {};
        EXPECT_TRUE(ControlService(handle.get(), SERVICE_CONTROL_INTERROGATE, &status))
            << GetLastError();
        EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    }

    takeTurn(client, "x", "Unknown Command!", warn("Unknown Command!"));
    EXPECT_EQ(entriesSince(mark).size(), 2u);
    EXPECT_EQ(queryServiceState(serviceName), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(ServiceControl, RemoveWhileAnEdgeRunsStopsTheEdgeAndTheService)
{
    ASSERT_TRUE(service().installAndWaitForPipe());
    {
        PipeClient client;
        ASSERT_NO_FATAL_FAILURE(openClientAndConnectEdge(client));
    }
    ProcessWatch edge(edgeRecord().pid);
    ProcessWatch serviceProcess(queryServiceProcessId(serviceName));
    ASSERT_TRUE(edge.opened());
    ASSERT_TRUE(serviceProcess.opened());
    const size_t mark = logMark();

    const ProcessResult removal = service().run("--remove");
    ASSERT_TRUE(removal.started) << removal.output;
    EXPECT_EQ(removal.exitCode, 0u) << removal.output;
    EXPECT_TRUE(waitUntil([] { return !serviceRegistered(serviceName); }));
    ASSERT_TRUE(serviceProcess.waitForEnd(processEndBoundMs));
    EXPECT_EQ(serviceProcess.exitCode(), 0u);
    EXPECT_TRUE(edge.ended());
    EXPECT_TRUE(edgeRecord().ended);

    const std::vector<LogEntry> log = entriesSince(mark);
    EXPECT_EQ(countEntries(log, "Disconnect complete"), 1);
    EXPECT_TRUE(
        containsInOrder(log, {info("Stopping service..."), info("Service removed successfully.")}));
}

// A reply that waits for a client that never reads it: a community longer than
// the edge takes is refused at once, and the failure reply, longer than the
// pipe's buffer, blocks until it is read. The stop must end that call.
TEST_F(ServiceControl, ReplyWaitingForAClientThatNeverReadsDoesNotHoldUpTheStop)
{
    ASSERT_TRUE(service().installAndWaitForPipe());
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClient(client));
    const std::string community(503, 'c');
    ASSERT_GT(Velkarn::connectionFailedReply(community).size(), 512u);
    const size_t mark = logMark();
    ASSERT_TRUE(client.send("connect: " + community));
    ASSERT_TRUE(
        waitForEntry(startingWith("Failed to start edge: the community is 503 bytes long"), mark));
    ProcessWatch serviceProcess(queryServiceProcessId(serviceName));
    ASSERT_TRUE(serviceProcess.opened());

    const ULONGLONG sent = GetTickCount64();
    ASSERT_TRUE(sendStopControl(serviceName));
    ASSERT_TRUE(waitForServiceStopped(20000, 1));
    EXPECT_LT(GetTickCount64() - sent, 1000u);
    ASSERT_TRUE(serviceProcess.waitForEnd(processEndBoundMs));
    EXPECT_GE(findEntry(entriesSince(mark), "WriteFile failed, error: 995"), 0);
}

// Clients that come and go with no pause, each doing one of the things a client
// can do, until told to end.
class ClientTraffic {
public:
    explicit ClientTraffic(unsigned long long seed) : thread_([this, seed] { run(seed); }) {}
    ~ClientTraffic()
    {
        quit_ = true;
        thread_.join();
    }
    ClientTraffic(const ClientTraffic&) = delete;
    ClientTraffic& operator=(const ClientTraffic&) = delete;

private:
    void run(unsigned long long seed)
    {
        std::mt19937_64 random(seed);
        while (!quit_) {
            PipeClient client;
            if (!client.open(defaultPipeName, 50, 1))
                continue;
            std::string reply;
            switch (random() % 4) {
            case 0: break;  // leaves at once
            case 1: client.request("x", reply); break;
            case 2: client.send("status"); break;  // leaves before the reply
            default:
                client.request("x", reply);
                client.request("y", reply);
                break;
            }
        }
    }

    std::atomic<bool> quit_{false};
    std::thread thread_;
};

// A stop at any moment (creating, waiting, reading, writing, disconnecting,
// with an edge held) ends the service within the bound, ends its process and
// leaves no edge; every line it logged is whole.
TEST_F(ServiceControl, StopsAtRandomMomentsWhileClientsComeAndGo)
{
    const int stops = 50;
    const DWORD stoppedBoundMs = 2000;
    std::random_device entropy;
    const unsigned long long seed = (static_cast<unsigned long long>(entropy()) << 32) ^ entropy();
    std::cout << "stop moments seed " << seed << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937_64 random(seed);

    ASSERT_TRUE(service().installAndWaitForPipe());
    for (int round = 0; round < stops && !HasFatalFailure(); ++round) {
        SCOPED_TRACE("stop " + std::to_string(round) + ", seed " + std::to_string(seed));
        if (round > 0) {
            const OpenedService handle(serviceName, SERVICE_START);
            ASSERT_TRUE(handle) << GetLastError();
            ASSERT_TRUE(StartServiceA(handle.get(), 0, nullptr)) << GetLastError();
            ASSERT_TRUE(waitForPipe());
        }
        ProcessWatch serviceProcess(queryServiceProcessId(serviceName));
        ASSERT_TRUE(serviceProcess.opened());
        // Every tenth stop finds an edge held, so that it has one to end.
        DWORD edgePid = 0;
        if (round % 10 == 0) {
            PipeClient client;
            ASSERT_NO_FATAL_FAILURE(openClientAndConnectEdge(client));
            edgePid = edgeRecord().pid;
        }
        {
            ClientTraffic traffic(random());
            Sleep(static_cast<DWORD>(random() % 40));
            EXPECT_TRUE(sendStopControl(serviceName)) << GetLastError();
            EXPECT_TRUE(waitForServiceStopped(stoppedBoundMs, 5));
        }
        ASSERT_TRUE(serviceProcess.waitForEnd(processEndBoundMs));
        if (edgePid != 0) {
            EXPECT_FALSE(processRunning(edgePid));
        }
    }

    // One entry per line of the file: no line was torn into another.
    const std::vector<LogEntry> all = entries();
    EXPECT_EQ(all.size(), readLines(service().logPath()).size());
    for (const LogEntry& entry : all)
        EXPECT_FALSE(entry.level.empty()) << entry.message;
    EXPECT_EQ(countEntries(all, "Goodbye"), stops);
}

}  // namespace
