// The reply to "info" as a launcher reads it: the fields in their order, the
// escape, and the cut to the reply's limit.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "CaseName.h"
#include "InfoFields.h"
#include "InfoReply.h"
#include "common/ClientText.h"
#include "n3n/EdgeConnection.h"

namespace {

using Velkarn::InfoFields;
using Velkarn::SupernodeReached;
// How a launcher in C reads the reply.
using testing_support::parseInfoFields;

SYSTEMTIME utc(WORD hour, WORD minute, WORD second, WORD milliseconds)
{
    SYSTEMTIME time = {};
    time.wYear = 2026;
    time.wMonth = 12;
    time.wDay = 16;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    time.wMilliseconds = milliseconds;
    return time;
}

InfoFields connectedFields()
{
    InfoFields fields;
    fields.connected = true;
    fields.community = "home";
    fields.pid = 4242;
    fields.since = utc(21, 4, 5, 123);
    fields.supernode = "sn.example.net:27335";
    fields.reached = SupernodeReached::Yes;
    fields.address = "10.0.0.7";
    fields.failure = "OpenFileMapping failed! Error: 2";
    fields.failedAt = utc(20, 59, 1, 7);
    return fields;
}

TEST(InfoReply, GivesEveryFieldInItsOrderSeparatedByTabs)
{
    EXPECT_EQ(Velkarn::infoReply(connectedFields()),
              "state=connected\tcommunity=home\tpid=4242\tsince=2026-12-16T21:04:05.123Z\t"
              "supernode=sn.example.net:27335\treached=yes\taddress=10.0.0.7\t"
              "failure=OpenFileMapping failed! Error: 2\tfailed_at=2026-12-16T20:59:01.007Z");
}

// Nothing held and nothing failed since the start: the values a launcher finds empty.
TEST(InfoReply, DisconnectedWithoutAFailureLeavesItsValuesEmpty)
{
    InfoFields fields;
    fields.since = utc(8, 0, 0, 0);
    fields.supernode = "sn.example.net:27335";
    EXPECT_EQ(Velkarn::infoReply(fields),
              "state=disconnected\tcommunity=\tpid=0\tsince=2026-12-16T08:00:00.000Z\t"
              "supernode=sn.example.net:27335\treached=unknown\taddress=\tfailure=\tfailed_at=");
}

TEST(InfoReply, TellsWhetherTheSupernodeWasReached)
{
    InfoFields fields = connectedFields();
    fields.reached = SupernodeReached::No;
    EXPECT_NE(Velkarn::infoReply(fields).find("\treached=no\t"), std::string::npos);
    fields.reached = SupernodeReached::Unknown;
    EXPECT_NE(Velkarn::infoReply(fields).find("\treached=unknown\t"), std::string::npos);
}

// A community is a client's bytes and a failure may quote the edge's: neither
// can add a field, end the line or plant an escape the reader would decode.
TEST(InfoReply, ValuesEscapeTabsControlBytesDelAndTheBackslash)
{
    InfoFields fields = connectedFields();
    fields.community = std::string("a\tb=c\r\n\x7f\\x41\0", 13);
    fields.failure = "edge: \x1b[2J\x80\xff";
    const std::string reply = Velkarn::infoReply(fields);
    EXPECT_NE(reply.find("\tcommunity=a\\x09b=c\\x0D\\x0A\\x7F\\x5Cx41\\x00\t"), std::string::npos)
        << reply;
    EXPECT_NE(reply.find("\tfailure=edge: \\x1B[2J\x80\xff\t"), std::string::npos) << reply;

    const auto parsed = parseInfoFields(reply);
    ASSERT_EQ(parsed.size(), 9u);
    EXPECT_EQ(parsed[1], std::make_pair(std::string("community"), fields.community));
    EXPECT_EQ(parsed[7], std::make_pair(std::string("failure"), fields.failure));
}

TEST(InfoReply, KeysComeInTheirFixedOrder)
{
    const std::vector<std::string> keys = {"state",   "community", "pid",
                                           "since",   "supernode", "reached",
                                           "address", "failure",   "failed_at"};
    const auto parsed = parseInfoFields(Velkarn::infoReply(connectedFields()));
    ASSERT_EQ(parsed.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(parsed[i].first, keys[i]);
}

struct CutCase {
    const char* name;
    std::string community;
    std::string supernode;
    std::string failure;
    // What is left of each after the cut ("" where the value stays whole).
    std::string failureLeft;
    std::string supernodeLeft;
};

class InfoReplyCut : public ::testing::TestWithParam<CutCase> {};

// The reply never passes 512 bytes: the failure gives way first, then the
// supernode, and a cut never splits an escape.
TEST_P(InfoReplyCut, KeepsTheReplyWithinItsLimit)
{
    const CutCase& c = GetParam();
    InfoFields fields = connectedFields();
    fields.community = c.community;
    fields.supernode = c.supernode;
    fields.failure = c.failure;
    const std::string reply = Velkarn::infoReply(fields);
    EXPECT_LE(reply.size(), Velkarn::infoReplyLimitBytes);

    const auto parsed = parseInfoFields(reply);
    ASSERT_EQ(parsed.size(), 9u) << reply;
    EXPECT_EQ(parsed[1].second, c.community);
    EXPECT_EQ(parsed[4].second, c.supernodeLeft.empty() ? c.supernode : c.supernodeLeft);
    EXPECT_EQ(parsed[7].second, c.failureLeft.empty() ? c.failure : c.failureLeft);
    EXPECT_EQ(parsed[8].second, "2026-12-16T20:59:01.007Z");
}

const std::string fixedPart =
    "state=connected\tcommunity=home\tpid=4242\tsince=2026-12-16T21:04:05.123Z\t"
    "supernode=sn.example.net:27335\treached=yes\taddress=10.0.0.7\tfailure=\tfailed_at=2026-12-16T20:59:01.007Z";
// The failure that just fits beside the fixed part, and the room it leaves.
const size_t failureRoom = Velkarn::infoReplyLimitBytes - fixedPart.size();

INSTANTIATE_TEST_SUITE_P(
    Values, InfoReplyCut,
    ::testing::Values(
        CutCase{"FailureThatJustFits", "home", "sn.example.net:27335",
                std::string(failureRoom, 'f'), "", ""},
        CutCase{"FailureOneByteTooLong", "home", "sn.example.net:27335",
                std::string(failureRoom + 1, 'f'), std::string(failureRoom - 3, 'f') + "...", ""},
        // Escaped, each byte takes four: what is kept is whole escapes.
        CutCase{"FailureOfControlBytes", "home", "sn.example.net:27335", std::string(200, '\n'),
                std::string((failureRoom - 3) / 4, '\n') + "...", ""},
        CutCase{"FailureEndingInAnEscapeAtTheCut", "home", "sn.example.net:27335",
                std::string(failureRoom - 5, 'f') + "\\\\\\",
                std::string(failureRoom - 5, 'f') + "...", ""},
        // A Supernode setting of nearly a buffer's length that names no host
        // is shown as set: it follows once the failure is down to its mark.
        CutCase{"SupernodeAfterTheFailure", "home", std::string(500, 's'), std::string(100, 'f'),
                "...", std::string(20 + failureRoom - 3 - 3, 's') + "..."}),
    testing_support::CaseName());

TEST(InfoReplyCut, AnOverlongCommunityAndSupernodeStillFit)
{
    InfoFields fields = connectedFields();
    fields.community = std::string(503, '\x01');
    fields.supernode = std::string(511, '\\');
    fields.address = std::string(100, '\x7f');
    fields.failure = std::string(512, '\t');
    const std::string reply = Velkarn::infoReply(fields);
    EXPECT_LE(reply.size(), Velkarn::infoReplyLimitBytes);
    EXPECT_EQ(parseInfoFields(reply).size(), 9u);
    EXPECT_EQ(reply.find('\n'), std::string::npos);
}

TEST(FieldText, EscapesTheBackslashBesideWhatTheLogEscapes)
{
    EXPECT_EQ(escapeFieldText(std::string("a\\b\t\x7f\x80", 6)), "a\\x5Cb\\x09\\x7F\x80");
    EXPECT_EQ(escapeFieldText(""), "");
}

TEST(EdgeEndedReason, NamesTheExitCodeAndTheEdgesLastLine)
{
    EXPECT_EQ(N3NHelper::edgeEndedReason(3, "output line 2"),
              "the edge ended with exit code 3: output line 2");
    EXPECT_EQ(N3NHelper::edgeEndedReason(0xC0000005, ""),
              "the edge ended with exit code 3221225477 (0xC0000005)");
}

}  // namespace
