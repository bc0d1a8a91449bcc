// The service's pipe endpoint: one client at a time, its security, its settings,
// and what the service does when it cannot create the pipe.

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "CaseName.h"
#include "ClientSession.h"
#include "PipeConnection.h"
#include "PipeServer.h"
#include "ServiceTestSupport.h"

namespace {

using namespace testing_support;

using PipeEndpoint = RunningServiceTest;

// One client is served while the next waits on the pipe's second instance; a
// third finds both taken. The client that waited is served once the first has
// left, on the instance it waited on.
TEST_F(PipeEndpoint, ThirdClientIsRefusedWhileOneIsServedAndOneWaits)
{
    ASSERT_TRUE(service().installAndWaitForPipe());
    PipeClient first;
    ASSERT_NO_FATAL_FAILURE(openServedClient(first));
    PipeClient second;
    ASSERT_NO_FATAL_FAILURE(openPipe(second));

    PipeClient third;
    EXPECT_FALSE(third.open(defaultPipeName, 0));
    EXPECT_EQ(third.lastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));

    const size_t mark = logMark();
    first.close();
    ASSERT_TRUE(waitForClientLine(mark));
    takeTurn(second, "x", "Unknown Command!", warn("Unknown Command!"));

    // The instances are neither closed nor created again.
    const std::vector<LogEntry> entries = entriesSince(mark);
    const std::vector<LogEntry> between = {info("Client disconnected."), info("Waiting for client connection"),
                                           info("Client connected, processing")};
    ASSERT_GE(entries.size(), between.size());
    EXPECT_EQ(std::vector<LogEntry>(entries.begin(), entries.begin() + 3), between);
}

// No client can keep the others out. One served alone may keep its pipe open
// as long as it likes; once another waits, it is let go 5 s after the
// other came (after its command in progress), whether it sends nothing, one
// command after another, or commands whose replies it leaves unread, with a
// line that names it; the one that waited is served.
enum class Holding { Idle, SendingStatusInALoop, LeavingRepliesUnread };

struct HolderCase {
    const char* name;
    Holding holding;
    const char* level;            // of the line that names the holder let go
    std::string (*linePrefix)();  // the line's text before the holder's description
};

void PrintTo(const HolderCase& c, std::ostream* out)
{
    *out << c.name;
}

class PipeHolder : public RunningServiceTest, public ::testing::WithParamInterface<HolderCase> {};

// A client that sends status again 20 ms after each reply, until its pipe is
// taken from it or the test ends.
class StatusLoop {
public:
    explicit StatusLoop(PipeClient& client)
        : thread_([this, &client] {
              std::string reply;
              while (!quit_ && client.request("status", reply))
                  Sleep(20);
              ended_ = !quit_;
          })
    {
    }
    ~StatusLoop()
    {
        quit_ = true;
        thread_.join();
    }
    StatusLoop(const StatusLoop&) = delete;
    StatusLoop& operator=(const StatusLoop&) = delete;
    // Whether the service ended the loop (the pipe was taken from the client).
    bool ended() const { return ended_; }

private:
    std::atomic<bool> quit_{false};
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

// The grace that the pipe's page promises a waiting client, written out here
// so that the service's own constant is held to it.
const DWORD promisedGraceMs = 5000;

// More info replies than the pipe's 512-byte buffer holds, so that the service
// ends up waiting in the write of one that the client does not take.
const int unreadCommands = 10;

// The state an info reply opens with while no edge is held.
const char* const infoWithoutEdge = "state=disconnected\t";

TEST_P(PipeHolder, IsLetGoOnceAnotherClientHasWaitedItsGrace)
{
    ASSERT_TRUE(service().installAndWaitForPipe());
    PipeClient holder;
    ASSERT_NO_FATAL_FAILURE(openServedClient(holder));
    std::unique_ptr<StatusLoop> busy;
    switch (GetParam().holding) {
    case Holding::Idle:
        // Alone, an idle client stays served past the grace.
        Sleep(promisedGraceMs + 1000);
        takeTurn(holder, "status", "Disconnected", info("Disconnected"));
        break;
    case Holding::SendingStatusInALoop:
        busy = std::make_unique<StatusLoop>(holder);
        break;
    case Holding::LeavingRepliesUnread:
        for (int command = 0; command < unreadCommands; ++command)
            ASSERT_TRUE(holder.send("info")) << holder.lastError();
        break;
    }

    const size_t mark = logMark();
    // Taken before the open: the grace starts once the service sees the client.
    const ULONGLONG openedAtMs = GetTickCount64();
    PipeClient waiting;
    ASSERT_NO_FATAL_FAILURE(openPipe(waiting));
    std::string reply;
    const bool answered = requestWithin(waiting, "info", reply, 20000);
    const ULONGLONG waitedMs = GetTickCount64() - openedAtMs;
    ASSERT_TRUE(answered) << waiting.lastError();
    EXPECT_EQ(reply.rfind(infoWithoutEdge, 0), 0u) << reply;
    // Served once the grace is over, by the service's own clock, and not much
    // later: the holder's time is the grace, not a multiple of it.
    EXPECT_GE(waitedMs, promisedGraceMs - 100);
    EXPECT_LE(waitedMs, promisedGraceMs + 1000);
    if (busy) {
        EXPECT_TRUE(waitUntil([&] { return busy->ended(); })) << "the holder is still served";
    } else {
        EXPECT_FALSE(holder.request("status", reply)) << "the holder is still served";
    }

    const std::string holderLine = GetParam().linePrefix() + "process " +
                                   std::to_string(GetCurrentProcessId()) +
                                   " (service_tests.exe), user ";
    const std::vector<LogEntry> since = entriesSince(mark);
    const int found = findEntry(since, startingWith(holderLine));
    ASSERT_GE(found, 0) << holderLine;
    EXPECT_EQ(since[static_cast<size_t>(found)].level, GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, PipeHolder,
    ::testing::Values(HolderCase{"Idle", Holding::Idle, "INFO", Velkarn::letGoLinePrefix},
                      HolderCase{"SendingStatusInALoop", Holding::SendingStatusInALoop, "INFO",
                                 Velkarn::letGoLinePrefix},
                      HolderCase{"LeavingRepliesUnread", Holding::LeavingRepliesUnread, "WARN",
                                 Velkarn::repliesUnreadLetGoLinePrefix}),
    testing_support::CaseName());

// Alone, a client may take its replies as late as it likes: the service waits
// in the write of a reply that does not fit beside the unread ones, past the
// grace, and every command is answered.
TEST_F(PipeEndpoint, LoneClientThatReadsItsRepliesLateGetsEveryOne)
{
    const int lateReads = 3;
    const DWORD lateMs = promisedGraceMs + 3000;
    ASSERT_TRUE(service().installAndWaitForPipe());
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openServedClient(client));
    const size_t mark = logMark();
    for (int command = 0; command < unreadCommands; ++command)
        ASSERT_TRUE(client.send("info")) << client.lastError();

    for (int read = 0; read < unreadCommands; ++read) {
        SCOPED_TRACE("reply " + std::to_string(read));
        if (read < lateReads) {
            Sleep(lateMs);
            // The turns come one after another: with messages still unread,
            // the service is waiting in a reply's write.
            EXPECT_LT(countEntries(entriesSince(mark), "Received message: info"), unreadCommands);
        }
        std::string reply;
        ASSERT_TRUE(client.receive(reply)) << client.lastError();
        EXPECT_EQ(reply.rfind(infoWithoutEdge, 0), 0u) << reply;
    }
    // Still served: the conversation goes on.
    std::string reply;
    ASSERT_TRUE(client.request("status", reply)) << client.lastError();
    EXPECT_EQ(reply, "Disconnected");

    const std::vector<LogEntry> since = entriesSince(mark);
    EXPECT_EQ(countEntries(since, "Received message: info"), unreadCommands);
    for (const LogEntry& entry : since)
        EXPECT_EQ(entry.level, "INFO") << entry.message;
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
    // The reply may find the client gone, which is no error of the service's;
    // the command's own line follows regardless.
    size_t next = 2;
    if (entries[next].message.rfind(Velkarn::clientLeftBeforeReplyPrefix, 0) == 0) {
        EXPECT_EQ(entries[next].level, "WARN");
        ++next;
    }
    ASSERT_GT(entries.size(), next);
    EXPECT_EQ(entries[next], info("Disconnected"));

    PipeClient nextClient;
    ASSERT_NO_FATAL_FAILURE(openClient(nextClient));
    takeTurn(nextClient, "x", "Unknown Command!", warn("Unknown Command!"));
}

// The pipe's security descriptor and rival servers are checked by the security tests.
// Two instances: the one a client is served on, and the waiting room.
TEST_F(PipeEndpoint, ClientSeesATwoInstanceMessagePipeWith512ByteBuffers)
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
    EXPECT_EQ(instances, static_cast<DWORD>(Velkarn::pipeInstances));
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
