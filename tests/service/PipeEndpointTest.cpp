// The service's pipe endpoint: one client at a time, its security, its settings,
// and what the service does when it cannot create the pipe.

#include <algorithm>

#include "ServiceTestSupport.h"

namespace {

using namespace testing_support;

using PipeEndpoint = RunningServiceTest;

TEST_F(PipeEndpoint, SecondClientIsRefusedUntilTheFirstHasLeft)
{
    ASSERT_TRUE(service().installAndWaitForPipe());
    PipeClient first;
    ASSERT_NO_FATAL_FAILURE(openServedClient(first));

    PipeClient second;
    EXPECT_FALSE(second.open(defaultPipeName, 0));
    EXPECT_EQ(second.lastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));

    const size_t mark = logMark();
    first.close();
    ASSERT_NO_FATAL_FAILURE(openClient(second));
    takeTurn(second, "x", "Unknown Command!", warn("Unknown Command!"));

    // The same instance serves the next client: it is neither closed nor created again.
    const std::vector<LogEntry> entries = entriesSince(mark);
    const std::vector<LogEntry> between = {info("Client disconnected."), info("Waiting for client connection"),
                                           info("Client connected, processing")};
    ASSERT_GE(entries.size(), between.size());
    EXPECT_EQ(std::vector<LogEntry>(entries.begin(), entries.begin() + 3), between);
}

TEST_F(PipeEndpoint, ClientThatOpensTheNewPipeAtOnceIsServed)
{
    // Such a client often connects before the service has called ConnectNamedPipe,
    // which then reports ERROR_PIPE_CONNECTED; that is a connect like any other.
    const int rounds = 5;
    ASSERT_TRUE(service().installAndWaitForPipe());
    const size_t mark = logMark();
    PipeClient client;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const size_t roundMark = logMark();
        client.close();
        // No pause between attempts, to be there the moment the pipe exists.
        ASSERT_TRUE(waitUntil([&] { return client.open(defaultPipeName, 0); }, 20000, 0));
        ASSERT_TRUE(waitForClientLine(roundMark));
        takeTurn(client, "x", "Unknown Command!", warn("Unknown Command!"));
    }

    const std::vector<LogEntry> entries = entriesSince(mark);
    EXPECT_EQ(countEntries(entries, "Client connected, processing"), rounds);
    for (const LogEntry& entry : entries)
        EXPECT_NE(entry.level, "ERROR") << entry.message;
}

TEST_F(PipeEndpoint, DisconnectIsCarriedOutForAClientThatLeavesBeforeTheReply)
{
    ASSERT_TRUE(service().installAndWaitForPipe());
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClientAndConnectEdge(client));
    ProcessWatch edge(edgeRecord().pid);
    ASSERT_TRUE(edge.opened());

    const size_t mark = logMark();
    ASSERT_TRUE(client.send("disconnect"));
    client.close();

    ASSERT_TRUE(waitForEntry("Disconnected", mark));
    EXPECT_TRUE(edge.ended());
    EXPECT_TRUE(edgeRecord().ended);
    const std::vector<LogEntry> entries = entriesSince(mark);
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[0], info("Received message: disconnect"));
    EXPECT_EQ(entries[1], info("Disconnect complete"));
    // The reply may find the client gone; the command's own line follows regardless.
    size_t next = 2;
    if (entries[next].message.rfind("WriteFile failed, error: ", 0) == 0) {
        EXPECT_EQ(entries[next].level, "ERROR");
        ++next;
    }
    ASSERT_GT(entries.size(), next);
    EXPECT_EQ(entries[next], info("Disconnected"));

    PipeClient nextClient;
    ASSERT_NO_FATAL_FAILURE(openClient(nextClient));
    takeTurn(nextClient, "x", "Unknown Command!", warn("Unknown Command!"));
}

// The pipe's security descriptor and rival servers are checked by the security tests.
TEST_F(PipeEndpoint, ClientSeesASingleInstanceMessagePipeWith512ByteBuffers)
{
    ASSERT_TRUE(service().installAndWaitForPipe());
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClient(client));

    DWORD flags = 0;
    DWORD outBytes = 0;
    DWORD inBytes = 0;
    DWORD instances = 0;
    ASSERT_TRUE(GetNamedPipeInfo(client.handle(), &flags, &outBytes, &inBytes, &instances));
    EXPECT_TRUE(flags & PIPE_TYPE_MESSAGE) << flags;
    EXPECT_EQ(outBytes, 512u);
    EXPECT_EQ(inBytes, 512u);
    EXPECT_EQ(instances, 1u);
}

// The pause between attempts doubles while the name stays taken (the cap of 60 s
// is shown on the delay rule itself), and the pipe is created once it is free.
TEST_F(PipeEndpoint, PipeNameHeldElsewhereIsRetriedAfterDoublingPausesUntilItCanBeCreated)
{
    SquattedPipe squatter;
    ASSERT_TRUE(squatter.created()) << squatter.creationError();
    ASSERT_EQ(service().run("--install").exitCode, 0u);

    ASSERT_TRUE(waitForEntry("Retrying pipe server in 4s"));
    squatter.release();
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClient(client));
    takeTurn(client, "x", "Unknown Command!", warn("Unknown Command!"));
    EXPECT_EQ(queryServiceState(serviceName), static_cast<DWORD>(SERVICE_RUNNING));

    const LogEntry attempt = info("Starting pipe server");
    // The squatter allows one instance, so the name is busy: 231.
    const LogEntry failed = error("Failed to create pipe server: Invalid Handle. Error: 231");
    const std::vector<LogEntry> expected = {
        attempt, failed, info("Retrying pipe server in 1s"), attempt, failed, info("Retrying pipe server in 2s"),
        attempt, failed, info("Retrying pipe server in 4s"), attempt, info("Waiting for client connection"),
        info("Client connected, processing")};
    // The installer's last line is written by its own process once the start
    // has been accepted, so it can land among the service's first lines.
    std::vector<LogEntry> log = entries();
    log.erase(std::remove(log.begin(), log.end(), info("Service started successfully.")), log.end());
    const int first = findEntry(log, "Starting pipe server");
    ASSERT_GE(first, 0);
    ASSERT_GE(log.size(), static_cast<size_t>(first) + expected.size());
    EXPECT_EQ(std::vector<LogEntry>(log.begin() + first, log.begin() + first + static_cast<int>(expected.size())),
              expected);
}

}  // namespace
