// The client kit against pipe servers of this test's own, in this process
// (the server check told so): the bytes its commands send, how it reads the
// replies, what it refuses to send, and servers that never answer, answer too
// much or hang up.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "CaseName.h"
#include "KitTestClient.h"
#include "TestPipeServer.h"
#include "common/UniqueResource.h"
#include "velkarn_client.h"

namespace {

using Answer = TestPipeServer::Answer;

enum class Command { Connect, Disconnect, Status };

struct TypedCase {
    const char* name;
    Command command;
    const char* community;  // for a connect; null: the default
    std::string reply;      // what the server answers
    std::string sent;       // what the kit must have sent
    int result;
    int connected;          // for a status
    std::string statusCommunity;
};

class KitTypedCommand : public ::testing::TestWithParam<TypedCase> {};

TEST_P(KitTypedCommand, SendsItsMessageAndKnowsItsReplies)
{
    const TypedCase& c = GetParam();
    TestPipeServer server(Answer::Fixed, c.reply);
    ASSERT_EQ(server.creationError(), 0u);
    const KitClient client(server);
    ASSERT_EQ(client.openResult(), VELKARN_OK);

    int result = -1;
    int connected = -1;
    char community[VELKARN_MAX_COMMUNITY + 1] = "unchanged";
    switch (c.command) {
    case Command::Connect: result = velkarn_connect(client.get(), c.community, 5000); break;
    case Command::Disconnect: result = velkarn_disconnect(client.get(), 5000); break;
    case Command::Status: result = velkarn_status(client.get(), &connected, community, sizeof community, 5000); break;
    }

    EXPECT_EQ(result, c.result) << velkarn_result_text(result);
    EXPECT_EQ(server.messages(), std::vector<std::string>{c.sent});
    if (c.command == Command::Status) {
        EXPECT_EQ(connected, c.connected);
        EXPECT_EQ(std::string(community), c.statusCommunity);
    }
}

const std::string longestCommunity(VELKARN_MAX_COMMUNITY, 'c');
const std::string longestEdgeCommunity(VELKARN_MAX_EDGE_COMMUNITY, 'c');

INSTANTIATE_TEST_SUITE_P(
    Replies, KitTypedCommand,
    ::testing::Values(
        TypedCase{"ConnectMain", Command::Connect, nullptr, "Connected to main", "connect", VELKARN_OK, 0, ""},
        TypedCase{"ConnectEmptyIsMain", Command::Connect, "", "Connected to main", "connect", VELKARN_OK, 0, ""},
        // The community starts at the service's tenth byte, whole.
        TypedCase{"ConnectCommunity", Command::Connect, "home", "Connected to home", "connect: home", VELKARN_OK,
                  0, ""},
        TypedCase{"ConnectFailed", Command::Connect, "home", "Connection to home failed", "connect: home",
                  VELKARN_ERROR_CONNECT_FAILED, 0, ""},
        TypedCase{"ConnectedToAnotherCommunity", Command::Connect, "home", "Connected to ome", "connect: home",
                  VELKARN_ERROR_UNEXPECTED_REPLY, 0, ""},
        // The longest community the edge takes.
        TypedCase{"LongestEdgeCommunityFailed", Command::Connect, longestEdgeCommunity.c_str(),
                  "Connection to " + longestEdgeCommunity + " failed", "connect: " + longestEdgeCommunity,
                  VELKARN_ERROR_CONNECT_FAILED, 0, ""},
        TypedCase{"Disconnect", Command::Disconnect, nullptr, "Disconnected", "disconnect", VELKARN_OK, 0, ""},
        TypedCase{"DisconnectUnknown", Command::Disconnect, nullptr, "Unknown Command!", "disconnect",
                  VELKARN_ERROR_UNEXPECTED_REPLY, 0, ""},
        TypedCase{"StatusDisconnected", Command::Status, nullptr, "Disconnected", "status", VELKARN_OK, 0, ""},
        TypedCase{"StatusConnected", Command::Status, nullptr, "Connected to home", "status", VELKARN_OK, 1,
                  "home"},
        TypedCase{"StatusLongestCommunity", Command::Status, nullptr, "Connected to " + longestCommunity,
                  "status", VELKARN_OK, 1, longestCommunity},
        // A service without the status command.
        TypedCase{"StatusUnknown", Command::Status, nullptr, "Unknown Command!", "status",
                  VELKARN_ERROR_UNEXPECTED_REPLY, 0, ""}),
    testing_support::CaseName());

// What the service would not read is never sent, and the conversation goes on.
TEST(KitRefusal, MessageLongerThanTheServiceReadsIsNotSent)
{
    TestPipeServer server(Answer::Echo);
    ASSERT_EQ(server.creationError(), 0u);
    const KitClient client(server);
    ASSERT_EQ(client.openResult(), VELKARN_OK);
    std::string reply;

    EXPECT_EQ(client.request(std::string(VELKARN_MAX_MESSAGE + 1, 'x'), reply), VELKARN_ERROR_MESSAGE_TOO_LONG);
    EXPECT_EQ(velkarn_connect(client.get(), std::string(VELKARN_MAX_EDGE_COMMUNITY + 1, 'c').c_str(), 5000),
              VELKARN_ERROR_COMMUNITY_TOO_LONG);
    ASSERT_EQ(client.request(std::string(VELKARN_MAX_MESSAGE, 'x'), reply), VELKARN_OK);

    EXPECT_EQ(reply, "got " + std::string(VELKARN_MAX_MESSAGE, 'x'));
    EXPECT_EQ(server.messages(), std::vector<std::string>{std::string(VELKARN_MAX_MESSAGE, 'x')});
}

// A reply that does not fit the caller's buffer is read whole, so the next
// reply is still the next command's.
TEST(KitRefusal, ReplyLargerThanTheBufferKeepsTheConversation)
{
    TestPipeServer server(Answer::Echo);
    ASSERT_EQ(server.creationError(), 0u);
    const KitClient client(server);
    ASSERT_EQ(client.openResult(), VELKARN_OK);
    char small[4] = {'-', '-', '-', '-'};
    uint32_t length = 0;

    EXPECT_EQ(velkarn_request(client.get(), "first", 5, small, sizeof small, &length, 5000),
              VELKARN_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 9u);  // "got first"
    std::string reply;
    EXPECT_EQ(client.request("second", reply), VELKARN_OK);
    EXPECT_EQ(reply, "got second");
}

// A server that never answers, answers more than any reply of the service or
// hangs up: the kit returns within the time-out, closes the pipe, and the
// client refuses every later command.
struct BadServerCase {
    const char* name;
    Answer answer;
    std::string fixedReply;
    int result;
    unsigned long systemError;
};

class KitBadServer : public ::testing::TestWithParam<BadServerCase> {};

TEST_P(KitBadServer, EndsTheConversation)
{
    const BadServerCase& c = GetParam();
    TestPipeServer server(c.answer, c.fixedReply);
    ASSERT_EQ(server.creationError(), 0u);
    const KitClient client(server);
    ASSERT_EQ(client.openResult(), VELKARN_OK);
    std::string reply;

    EXPECT_EQ(client.request("status", reply, 300), c.result);
    EXPECT_EQ(GetLastError(), c.systemError);
    EXPECT_EQ(client.request("status", reply, 300), VELKARN_ERROR_NOT_OPEN);
    EXPECT_EQ(server.messages(), std::vector<std::string>{"status"});
}

INSTANTIATE_TEST_SUITE_P(
    Servers, KitBadServer,
    ::testing::Values(BadServerCase{"Silent", Answer::Silent, "", VELKARN_ERROR_TIMEOUT, ERROR_TIMEOUT},
                      BadServerCase{"ReplyLongerThanAnyOfTheService", Answer::Fixed,
                                    std::string(VELKARN_MAX_REPLY + 1, 'r'), VELKARN_ERROR_REPLY_TOO_LONG,
                                    ERROR_MORE_DATA},
                      // It disconnects its end, as the service does: 233 rather than 109.
                      BadServerCase{"HangsUp", Answer::HangUp, "", VELKARN_ERROR_RECEIVE_FAILED,
                                    ERROR_PIPE_NOT_CONNECTED}),
    testing_support::CaseName());

// A pipe served by another process than the rightful one gets no byte.
TEST(KitServerCheck, PipeOfAnotherServerIsClosedUnwritten)
{
    TestPipeServer server(Answer::Echo);
    ASSERT_EQ(server.creationError(), 0u);
    velkarn_open_options options = {};
    options.pipe_name = server.name().c_str();
    options.expected_server_pid = GetCurrentProcessId() + 4;
    velkarn_client* client = nullptr;

    EXPECT_EQ(velkarn_open_with(&options, 5000, &client), VELKARN_ERROR_NOT_THE_SERVICE);
    EXPECT_EQ(client, nullptr);
    velkarn_close(client);
    EXPECT_TRUE(server.messages().empty());
}

TEST(KitArguments, MissingPointersAreRefusedNotFollowed)
{
    char reply[8];
    uint32_t length = 0;
    int connected = 0;
    EXPECT_EQ(velkarn_open(0, nullptr), VELKARN_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(velkarn_request(nullptr, "status", 6, reply, sizeof reply, &length, 0),
              VELKARN_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(velkarn_connect(nullptr, "home", 0), VELKARN_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(velkarn_disconnect(nullptr, 0), VELKARN_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(velkarn_status(nullptr, &connected, reply, sizeof reply, 0), VELKARN_ERROR_INVALID_ARGUMENT);
    velkarn_close(nullptr);
    EXPECT_STRNE(velkarn_result_text(-1), nullptr);
}

}  // namespace

namespace {

// A pipe instance of this test's own, served from this thread: a client's
// open connects to it before anyone calls ConnectNamedPipe.
UniqueFileHandle createInstance(const std::string& name, DWORD type)
{
    return UniqueFileHandle(CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, type | PIPE_WAIT, 1, 4096,
                                             4096, 0, nullptr));
}

std::string ownPipeName(const char* what)
{
    return "\\\\.\\pipe\\VelkarnKitTest-" + std::string(what) + "-" + std::to_string(GetCurrentProcessId());
}

int openOwn(const std::string& name, velkarn_client** client)
{
    velkarn_open_options options = {};
    options.pipe_name = name.c_str();
    options.expected_server_pid = GetCurrentProcessId();
    return velkarn_open_with(&options, 1000, client);
}

// The open's and the exchange's failures that the service's state does not
// explain: no pipe of a server the caller named, a pipe that cannot be read
// as messages, a server gone before the message.
TEST(KitPipeFailure, EachIsItsOwnResult)
{
    velkarn_client* client = nullptr;
    EXPECT_EQ(openOwn(ownPipeName("missing"), &client), VELKARN_ERROR_NO_SERVICE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(client, nullptr);

    const UniqueFileHandle bytePipe = createInstance(ownPipeName("bytes"), PIPE_TYPE_BYTE);
    ASSERT_TRUE(bytePipe) << GetLastError();
    EXPECT_EQ(openOwn(ownPipeName("bytes"), &client), VELKARN_ERROR_OPEN_FAILED);
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_EQ(client, nullptr);

    const UniqueFileHandle messagePipe = createInstance(ownPipeName("gone"), PIPE_TYPE_MESSAGE);
    ASSERT_TRUE(messagePipe) << GetLastError();
    ASSERT_EQ(openOwn(ownPipeName("gone"), &client), VELKARN_OK);
    ASSERT_TRUE(DisconnectNamedPipe(messagePipe.get())) << GetLastError();
    char reply[8];
    EXPECT_EQ(velkarn_request(client, "status", 6, reply, sizeof reply, nullptr, 1000),
              VELKARN_ERROR_SEND_FAILED);
    EXPECT_EQ(velkarn_request(client, "status", 6, reply, sizeof reply, nullptr, 1000),
              VELKARN_ERROR_NOT_OPEN);
    velkarn_close(client);
}

}  // namespace
