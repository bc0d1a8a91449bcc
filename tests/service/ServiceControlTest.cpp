// The service under the Service Control Manager: the stop, from wherever the
// service is when it arrives, controls it ignores, and removal while it runs.
#include <memory>

#include "ServiceTestSupport.h"

namespace service_tests {
namespace {

using testing_support::queryServiceProcessId;
using testing_support::queryServiceState;
using testing_support::serviceName;
using testing_support::serviceRegistered;
using testing_support::waitUntil;

// Bound for a process that must end after the service manager saw it stop.
const DWORD processEndBoundMs = 20000;

// Expects the entries to hold `expected` in this order (other entries between).
void expectInOrder(const std::vector<LogEntry>& entries, const std::vector<LogEntry>& expected)
{
    size_t from = 0;
    for (const LogEntry& entry : expected) {
        const int at = findEntry(entries, entry.message, from);
        EXPECT_GE(at, 0) << "missing in order: " << ::testing::PrintToString(entry);
        if (at < 0)
            continue;
        EXPECT_EQ(entries[static_cast<size_t>(at)], entry);
        from = static_cast<size_t>(at) + 1;
    }
}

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

TEST_P(ServiceStop, ReachesStoppedAfterClosingThePipeAndTheEdge)
{
    const StopCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(bringServiceTo(c.where));
    ProcessWatch serviceProcess(queryServiceProcessId(serviceName));
    ASSERT_TRUE(serviceProcess.opened());
    const bool edgeHeld = c.where == Where::EdgeHeld;
    ProcessWatch edge(edgeHeld ? edgeRecord().pid : 0);
    ASSERT_EQ(edge.opened(), edgeHeld);
    const size_t mark = logMark();

    ASSERT_TRUE(service().stopService());
    // The edge is gone before the service reports itself stopped.
    if (edgeHeld) {
        EXPECT_TRUE(edge.ended());
    }
    ASSERT_TRUE(serviceProcess.waitForEnd(processEndBoundMs));
    EXPECT_EQ(serviceProcess.exitCode(), 0u);

    const std::vector<LogEntry> log = entriesSince(mark);
    expectInOrder(log, c.closingLines);
    EXPECT_EQ(countEntries(log, "Named pipe server stopped."), c.pipeServerStoppedLines);
    EXPECT_EQ(countEntries(log, "Disconnect complete"), edgeHeld ? 1 : 0);
    if (edgeHeld) {
        EXPECT_TRUE(edgeRecord().ended);
    }
}

const StopCase stopCases[] = {
    {"WaitingForClient", Where::WaitingForClient,
     {error("Failed to connect to pipe. Error: 995"), info("Stopping pipe server"), info("Goodbye")},
     1},
    {"ClientConnectedAndIdle", Where::ClientIdle,
     {error("ReadFile failed, error: 995"), info("Stopping pipe server"), info("Goodbye")}, 1},
    {"EdgeConnected", Where::EdgeHeld,
     {error("Failed to connect to pipe. Error: 995"), info("Stopping pipe server"), info("Goodbye")},
     1},
    // No endpoint exists during the pause, so none is torn down.
    {"PauseBeforePipeRetry", Where::RetryPause, {info("Stopping pipe server"), info("Goodbye")}, 0},
};

INSTANTIATE_TEST_SUITE_P(Where, ServiceStop, ::testing::ValuesIn(stopCases),
                         [](const ::testing::TestParamInfo<StopCase>& param) {
                             return std::string(param.param.name);
                         });

using ServiceControl = RunningServiceTest;

TEST_F(ServiceControl, InterrogateChangesNothingAndTheConversationGoesOn)
{
    ASSERT_TRUE(service().installAndWaitForPipe());
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openServedClient(client));
    const size_t mark = logMark();

    {
        const testing_support::OpenedService handle(serviceName, SERVICE_INTERROGATE);
        ASSERT_TRUE(handle) << GetLastError();
        SERVICE_STATUS status = {};
        EXPECT_TRUE(ControlService(handle.get(), SERVICE_CONTROL_INTERROGATE, &status)) << GetLastError();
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

    const testing_support::ProcessResult removal = service().run("--remove");
    ASSERT_TRUE(removal.started);
    EXPECT_EQ(removal.exitCode, 0u) << removal.output;
    EXPECT_TRUE(waitUntil([] { return !serviceRegistered(serviceName); }));
    ASSERT_TRUE(serviceProcess.waitForEnd(processEndBoundMs));
    EXPECT_EQ(serviceProcess.exitCode(), 0u);
    EXPECT_TRUE(edge.ended());
    EXPECT_TRUE(edgeRecord().ended);

    const std::vector<LogEntry> log = entriesSince(mark);
    EXPECT_EQ(countEntries(log, "Disconnect complete"), 1);
    expectInOrder(log, {info("Stopping service..."), info("Service removed successfully.")});
}

}  // namespace
}  // namespace service_tests
