// --status: the service's state from the service manager and, while it runs,
// the pipe's status reply, each state with an exit code of its own.
#include "ServiceTestSupport.h"

namespace {

using namespace testing_support;

class StatusCommand : public RunningServiceTest {
protected:
    void expectStatus(const std::vector<std::string>& lines, DWORD exitCode) const
    {
        const ProcessResult result = service().run("--status");
        ASSERT_TRUE(result.started) << result.output;
        EXPECT_EQ(result.exitCode, exitCode) << result.output;
        EXPECT_EQ(textLines(result.output), lines);
    }
};

TEST_F(StatusCommand, AnswersInEveryStateWithItsExitCodeAndWritesNoLogLine)
{
    forceRemoveService(serviceName);
    ASSERT_NO_FATAL_FAILURE(expectStatus({"Service: not installed"}, 2));

    ASSERT_TRUE(service().installAndWaitForPipe()) << service().installReport();
    const std::string running = "Service: RUNNING (process " + std::to_string(queryServiceProcessId(serviceName)) + ")";
    ASSERT_NO_FATAL_FAILURE(expectStatus({running, "Pipe: Disconnected"}, 3));
    {
        PipeClient client;
        ASSERT_NO_FATAL_FAILURE(openClientAndConnectEdge(client));
    }
    ASSERT_NO_FATAL_FAILURE(expectStatus({running, "Pipe: Connected to main"}, 0));
    {
        // Another client holds the pipe and sends nothing: --status waits its
        // turn, and is answered once the service has let that client go.
        PipeClient holder;
        ASSERT_NO_FATAL_FAILURE(openClient(holder));
        const size_t mark = logMark();
        ASSERT_NO_FATAL_FAILURE(expectStatus({running, "Pipe: Connected to main"}, 0));
        EXPECT_TRUE(logged(startingWith("Let go of the client"), mark));
    }

    ASSERT_TRUE(service().stopService());
    const size_t mark = logMark();
    ASSERT_NO_FATAL_FAILURE(expectStatus({"Service: STOPPED"}, 4));
    EXPECT_EQ(logMark(), mark) << "--status wrote to the log";
}

}  // namespace
