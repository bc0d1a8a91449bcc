// The command protocol spoken with the installed, running service over its pipe.
#include <thread>

#include "ClientSession.h"
#include "ServiceTestSupport.h"
#include "SystemReadBack.h"

namespace {

using namespace testing_support;

enum class Edge { Untouched, StartedFor, Stopped };

struct Turn {
    std::string message;
    std::string reply;
    LogEntry outcome;
    Edge edge;
    std::string community;  // for Edge::StartedFor: the edge's -c argument
};

// One conversation, in this order: each connect replaces the edge the one
// before it started, the first disconnect stops the last of them.
const Turn conversation[] = {
    {"connect", "Connected to main", info("Connected to main"), Edge::StartedFor, "main"},
    {"connect ", "Connected to main", info("Connected to main"), Edge::StartedFor, "main"},
    {"connect: ", "Connected to main", info("Connected to main"), Edge::StartedFor, "main"},
    {"connect: home", "Connected to home", info("Connected to home"), Edge::StartedFor, "home"},
    // The community starts at the tenth byte, whatever the two before it are.
    {"connect home", "Connected to ome", info("Connected to ome"), Edge::StartedFor, "ome"},
    {"connection", "Connected to n", info("Connected to n"), Edge::StartedFor, "n"},
    // Logged with the line feed escaped; the reply keeps it as sent.
    {"connect: home\n", "Connected to home\n", info("Connected to home\\x0A"), Edge::StartedFor,
     "home\n"},
    // The state, asked while an edge is held and after it was stopped, changes nothing.
    {"status", "Connected to home\n", info("Connected to home\\x0A"), Edge::Untouched, ""},
    {"status?", "Connected to home\n", info("Connected to home\\x0A"), Edge::Untouched, ""},
    {"disconnect", "Disconnected", info("Disconnected"), Edge::Stopped, ""},
    {"status", "Disconnected", info("Disconnected"), Edge::Untouched, ""},
    {"Status", "Unknown Command!", warn("Unknown Command!"), Edge::Untouched, ""},
    {"disconnect now", "Disconnected", info("Disconnected"), Edge::Untouched, ""},
    {"disconnec", "Unknown Command!", warn("Unknown Command!"), Edge::Untouched, ""},
    {"Connect", "Unknown Command!", warn("Unknown Command!"), Edge::Untouched, ""},
    {"DISCONNECT", "Unknown Command!", warn("Unknown Command!"), Edge::Untouched, ""},
    {"", "Unknown Command!", warn("Unknown Command!"), Edge::Untouched, ""},
    {std::string(512, 'c'), "Unknown Command!", warn("Unknown Command!"), Edge::Untouched, ""},
};

using ServiceProtocol = RunningServiceTest;

TEST_F(ServiceProtocol, AnswersAndLogsEveryCommandOfAConversation)
{
    ASSERT_TRUE(service().installAndWaitForPipe());
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClient(client));

    DWORD heldEdge = 0;
    for (const Turn& turn : conversation) {
        SCOPED_TRACE("message \"" + escapeForDisplay(turn.message) + "\"");
        const std::vector<LogEntry> entries =
            takeTurn(client, turn.message, turn.reply, turn.outcome);
        const bool edgeStopped = heldEdge != 0 && turn.edge != Edge::Untouched;

        EXPECT_EQ(countEntries(entries, "Disconnect complete"), edgeStopped ? 1 : 0);
        if (edgeStopped) {
            EXPECT_FALSE(processRunning(heldEdge));
            heldEdge = 0;
        }
        if (turn.edge == Edge::Stopped) {
            EXPECT_TRUE(edgeRecord().ended);
        }
        if (turn.edge == Edge::StartedFor) {
            const EdgeRecord edge = edgeRecord();
            ASSERT_EQ(edge.arguments.size(), 7u);
            EXPECT_EQ(escapeForDisplay(edge.arguments[4]), escapeForDisplay(turn.community));
            EXPECT_TRUE(processRunning(edge.pid));
            heldEdge = edge.pid;
        }
        if (turn.edge == Edge::Untouched) {
            EXPECT_EQ(entries.size(), 2u);
            if (heldEdge != 0) {
                EXPECT_TRUE(processRunning(heldEdge));
            }
        }
    }
}


// An administrator can tell who sent each command: the client's process, its
// image and its account, right after the connect and before anything it sends.
TEST_F(ServiceProtocol, EveryConversationOpensWithTheClientsProcessImageAndAccount)
{
    ASSERT_TRUE(service().installAndWaitForPipe());
    const size_t mark = logMark();
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClient(client));
    takeTurn(client, "x", "Unknown Command!", warn("Unknown Command!"));

    const std::vector<LogEntry> log = entriesSince(mark);
    const int connected = findEntry(log, "Client connected, processing");
    ASSERT_GE(connected, 0);
    ASSERT_LT(static_cast<size_t>(connected) + 2, log.size());
    EXPECT_EQ(log[static_cast<size_t>(connected) + 1],
              info("Client: process " + std::to_string(GetCurrentProcessId()) + " (service_tests.exe), user " +
                   testing_support::ownAccountName()));
    EXPECT_EQ(log[static_cast<size_t>(connected) + 2], info("Received message: x"));
}

TEST_F(ServiceProtocol, OverlongMessageEndsTheConversationUnansweredAndTheNextClientIsServed)
{
    ASSERT_TRUE(service().installAndWaitForPipe());
    const size_t mark = logMark();
    {
        PipeClient client;
        ASSERT_NO_FATAL_FAILURE(openClient(client));
        // A message beyond the pipe's 512-byte quota blocks its writer until the
        // service reads, so it is written from a thread of its own.
        std::thread writer([&] { client.send(std::string(513, 'c')); });
        writer.join();
        std::string reply;
        EXPECT_FALSE(client.receive(reply)) << "reply \"" << reply << "\"";
    }

    ASSERT_TRUE(waitForEntry("Waiting for client connection", mark + 1));
    const std::vector<LogEntry> entries = entriesSince(mark);
    const int failure = findEntry(entries, "ReadFile failed, error: 234");
    ASSERT_GE(failure, 0);
    EXPECT_EQ(entries[static_cast<size_t>(failure)], error("ReadFile failed, error: 234"));
    EXPECT_EQ(countEntries(entries, "Unknown Command!"), 0);
    for (const LogEntry& entry : entries)
        EXPECT_NE(entry.message.rfind("Received message: ", 0), 0u) << entry.message;
    // The failed conversation does not end the instance: it waits for the next client.
    ASSERT_GE(entries.size(), static_cast<size_t>(failure) + 2);
    EXPECT_EQ(entries[static_cast<size_t>(failure) + 1], info("Waiting for client connection"));

    PipeClient next;
    ASSERT_NO_FATAL_FAILURE(openClient(next));
    takeTurn(next, "x", "Unknown Command!", warn("Unknown Command!"));
}

TEST_F(ServiceProtocol, ConnectWithoutEdgeProgramFailsWithTheSystemReason)
{
    struct FailedConnect {
        const char* message;
        const char* reply;
        const char* logged;
    };
    const FailedConnect cases[] = {
        {"connect", "Connection to main failed", "Connection to main failed: 2"},
        {"connect: home", "Connection to home failed", "Connection to home failed: 2"},
    };

    ASSERT_TRUE(service().installAndWaitForPipe());
    service().removeEdgeProgram();
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClient(client));
    for (const FailedConnect& c : cases) {
        SCOPED_TRACE(c.message);
        const std::vector<LogEntry> entries = takeTurn(client, c.message, c.reply, error(c.logged));
        EXPECT_EQ(entries.size(), 3u);
        EXPECT_EQ(countEntries(entries, "Failed to locate n3n-edge.exe. Aborting..."), 1);
    }
    EXPECT_FALSE(edgeRecord().present);
}

// Client bytes below 0x20 and 0x7F reach the log as \xHH, so a client can
// neither forge a line nor plant terminal escapes; the reply keeps them as sent.
TEST_F(ServiceProtocol, ClientControlBytesAreEscapedInTheLogAndSentBackUnchanged)
{
    ASSERT_TRUE(service().installAndWaitForPipe());
    service().removeEdgeProgram();
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClient(client));
    const size_t mark = logMark();

    const std::string forged("hi\r\n[ERROR]\t[src/n3n/N3NHelper.cpp:133]\tCreateProcess failed: 5\0", 64);
    std::string reply;
    ASSERT_TRUE(client.request(forged, reply));
    EXPECT_EQ(reply, "Unknown Command!");
    const std::string community = "a\x1b[2J\x07\x7f" "b";
    ASSERT_TRUE(client.request("connect: " + community, reply));
    EXPECT_EQ(escapeForDisplay(reply), escapeForDisplay("Connection to " + community + " failed"));

    ASSERT_TRUE(waitForEntry("Connection to a\\x1B[2J\\x07\\x7Fb failed: 2", mark));
    const std::vector<LogEntry> entries = entriesSince(mark);
    EXPECT_EQ(entries, (std::vector<LogEntry>{
                           info("Received message: hi\\x0D\\x0A[ERROR]\\x09[src/n3n/N3NHelper.cpp:133]\\x09"
                                "CreateProcess failed: 5\\x00"),
                           warn("Unknown Command!"),
                           info("Received message: connect: a\\x1B[2J\\x07\\x7Fb"),
                           error("Failed to locate n3n-edge.exe. Aborting..."),
                           error("Connection to a\\x1B[2J\\x07\\x7Fb failed: 2"),
                       }));
    // One log line per entry: nothing the client sent started a line of its own.
    EXPECT_EQ(readLines(service().logPath()).size(), entries.size() + mark);
}

// A client that gives up before its reply (its own time-out) has only left:
// a warning, not an error of the service's, and the connect's own reason
// stays logged as the failure it is.
TEST_F(ServiceProtocol, ClientGoneBeforeAFailedConnectsReplyIsAWarningBesideEdgeControlsReason)
{
    ASSERT_TRUE(service().installAndWaitForPipe());
    // This edge never shares its keep-running word: the section is missing (2)
    // when the service looks for it two seconds after the start.
    service().setEdgeMode("no-section\n");
    const size_t mark = logMark();
    {
        PipeClient client;
        ASSERT_NO_FATAL_FAILURE(openClient(client));
        ASSERT_TRUE(client.send("connect"));
    }

    ASSERT_TRUE(waitForEntry("Connection to main failed: 2", mark));
    const std::vector<LogEntry> entries = entriesSince(mark);
    const int replyFailed = findEntry(entries, "Connection to main failed: 2") - 1;
    ASSERT_GE(replyFailed, 0);
    const LogEntry& left = entries[static_cast<size_t>(replyFailed)];
    EXPECT_EQ(left.level, "WARN");
    EXPECT_EQ(left.message.rfind(Velkarn::clientLeftBeforeReplyPrefix, 0), 0u) << left.message;
    EXPECT_EQ(countEntries(entries, startingWith("WriteFile failed")), 0);
    EXPECT_EQ(countEntries(entries, "OpenFileMapping failed! Error: 2"), 1);
    EXPECT_EQ(entries[static_cast<size_t>(replyFailed) + 1], error("Connection to main failed: 2"));
    EXPECT_FALSE(processRunning(edgeRecord().pid));

    PipeClient next;
    ASSERT_NO_FATAL_FAILURE(openServedClient(next));
}

TEST_F(ServiceProtocol, MessagesWrittenBackToBackAreAnsweredInOrder)
{
    ASSERT_TRUE(service().installAndWaitForPipe());
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClient(client));
    const size_t mark = logMark();

    ASSERT_TRUE(client.send("x"));
    ASSERT_TRUE(client.send("disconnect"));
    std::string first;
    std::string second;
    ASSERT_TRUE(client.receive(first));
    ASSERT_TRUE(client.receive(second));
    EXPECT_EQ(first, "Unknown Command!");
    EXPECT_EQ(second, "Disconnected");

    ASSERT_TRUE(waitForEntry("Disconnected", mark));
    const std::vector<LogEntry> expected = {info("Received message: x"), warn("Unknown Command!"),
                                            info("Received message: disconnect"),
                                            info("Disconnected")};
    EXPECT_EQ(entriesSince(mark), expected);
}

}  // namespace
