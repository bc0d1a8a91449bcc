/*
 * Pins how the bytes of a message map to a command kind and a community name, and the exact
 * wording of the replies. One table feeds a parameterized test, which passes each message to
 * recognizeCommand and compares both parts of the result. The rows fix odd outcomes as well as
 * plain ones, so a change in the matching shows up as a failed row. The replies are compared
 * separately, as whole strings.
 */
#include <gtest/gtest.h>

#include "CommandProtocol.h"

namespace {

using Velkarn::CommandKind;

struct MessageCase {
    std::string message;
    CommandKind kind;
    std::string community;
};

class CommandRecognition : public ::testing::TestWithParam<MessageCase> {};

TEST_P(CommandRecognition, RecognisesByExactBytes)
{
    const MessageCase& c = GetParam();
    // Pointer and length go in together so that a NUL inside a message counts as data; measured as
    // a C string, "connect: a\0b" would end after the "a".
    const Velkarn::Command command = Velkarn::recognizeCommand(c.message.data(), c.message.size());
    EXPECT_EQ(command.kind, c.kind);
    EXPECT_EQ(command.community, c.community);
}

// A community is what follows the first nine bytes, the length of "connect: ", and the eighth and
// ninth bytes may be anything. So "connect home" gives "ome", "connection" gives "n", and
// "connect" with at most two more bytes means the main community. Case and leading blanks count,
// while text after "disconnect", "status" or "info" is ignored.
INSTANTIATE_TEST_SUITE_P(
    Messages, CommandRecognition,
    ::testing::Values(MessageCase{"connect", CommandKind::ConnectMain, ""},
                      MessageCase{"connect ", CommandKind::ConnectMain, ""},
                      MessageCase{"connect: ", CommandKind::ConnectMain, ""},
                      MessageCase{"connect: home", CommandKind::ConnectCommunity, "home"},
                      MessageCase{"connect home", CommandKind::ConnectCommunity, "ome"},
                      MessageCase{"connect##home", CommandKind::ConnectCommunity, "home"},
                      MessageCase{"connection", CommandKind::ConnectCommunity, "n"},
                      MessageCase{"connect: home\n", CommandKind::ConnectCommunity, "home\n"},
                      MessageCase{std::string("connect: a\0b", 12), CommandKind::ConnectCommunity,
                                  std::string("a\0b", 3)},
                      MessageCase{"disconnect", CommandKind::Disconnect, ""},
                      MessageCase{"disconnect now please", CommandKind::Disconnect, ""},
                      MessageCase{"status", CommandKind::Status, ""},
                      MessageCase{"status of the edge", CommandKind::Status, ""},
                      MessageCase{"info", CommandKind::Info, ""},
                      MessageCase{"info\t", CommandKind::Info, ""},
                      MessageCase{"inf", CommandKind::Unknown, ""},
                      MessageCase{"Info", CommandKind::Unknown, ""},
                      MessageCase{"statu", CommandKind::Unknown, ""},
                      MessageCase{"Status", CommandKind::Unknown, ""},
                      MessageCase{"disconnec", CommandKind::Unknown, ""},
                      MessageCase{"Connect", CommandKind::Unknown, ""},
                      MessageCase{"CONNECT: home", CommandKind::Unknown, ""},
                      MessageCase{"Disconnect", CommandKind::Unknown, ""},
                      MessageCase{"connec", CommandKind::Unknown, ""},
                      MessageCase{" connect", CommandKind::Unknown, ""},
                      MessageCase{"", CommandKind::Unknown, ""},
                      MessageCase{std::string(512, 'x'), CommandKind::Unknown, ""}));

TEST(CommandReplies, AreTheProtocolTexts)
{
    EXPECT_EQ(Velkarn::connectedReply("main"), "Connected to main");
    EXPECT_EQ(Velkarn::connectionFailedReply("home"), "Connection to home failed");
    EXPECT_STREQ(Velkarn::disconnectedReply, "Disconnected");
    EXPECT_STREQ(Velkarn::unknownCommandReply, "Unknown Command!");
}

}  // namespace
