// Edge control through the installed service: a keep-running section that
// cannot take the stop value is refused without harm to the service, and a held
// edge ends when the service's process ends, however it ends.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "PipeClient.h"
#include "ServiceTestSupport.h"

namespace {

using namespace testing_support;

const char* const sectionPageUnusableLine =
    "Keep-running section refused: its keep-running word is not on a committed, writable page";
const char* const abandonedEdgeLine = "Ended the edge process that provided no keep-running word";

class EdgeThroughService : public RunningServiceTest {};

TEST_F(EdgeThroughService, ReservedSectionIsRefusedAndTheServiceKeepsServing)
{
    ASSERT_TRUE(service().installAndWaitForPipe()) << service().installReport();
    // Before the fix the connect succeeded here and the disconnect's write into
    // the uncommitted page killed the service.
    service().setEdgeMode("reserve-section\n");
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClient(client));
    const std::vector<LogEntry> refused =
        takeTurn(client, "connect", "Connection to main failed", error("Connection to main failed: 5"));
    EXPECT_EQ(countEntries(refused, sectionPageUnusableLine), 1);
    EXPECT_GT(findEntry(refused, abandonedEdgeLine), findEntry(refused, sectionPageUnusableLine));
    const EdgeRecord refusedEdge = edgeRecord();
    ASSERT_TRUE(refusedEdge.present);
    EXPECT_FALSE(processRunning(refusedEdge.pid));

    // The same conversation goes on, and the next edge is held and stopped.
    takeTurn(client, "disconnect", "Disconnected", info("Disconnected"));
    service().setEdgeMode("");
    takeTurn(client, "connect", "Connected to main", info("Connected to main"));
    const DWORD next = edgeRecord().pid;
    takeTurn(client, "disconnect", "Disconnected", info("Disconnected"));
    EXPECT_FALSE(processRunning(next));
    EXPECT_TRUE(edgeRecord().ended);
}

TEST_F(EdgeThroughService, HeldEdgeEndsWhenTheServiceProcessIsKilled)
{
    ASSERT_TRUE(service().installAndWaitForPipe()) << service().installReport();
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClientAndConnectEdge(client));
    const EdgeRecord edge = edgeRecord();
    ASSERT_TRUE(edge.present);
    ProcessWatch edgeWatch(edge.pid);
    ASSERT_TRUE(edgeWatch.opened());

    const DWORD servicePid = queryServiceProcessId(serviceName);
    ASSERT_NE(servicePid, 0u);
    {
        const UniqueHandle serviceProcess(
            OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, servicePid));
        ASSERT_TRUE(serviceProcess) << GetLastError();
        ASSERT_TRUE(TerminateProcess(serviceProcess.get(), 9)) << GetLastError();
        ASSERT_EQ(WaitForSingleObject(serviceProcess.get(), 20000),
                  static_cast<DWORD>(WAIT_OBJECT_0));
    }

    // Nobody set the word to 0: the edge ends only because its job was closed
    // with the service's process.
    EXPECT_TRUE(edgeWatch.waitForEnd(20000));
    EXPECT_FALSE(edgeRecord().ended);
    // The registration is removed by the fixture.
}

}  // namespace
