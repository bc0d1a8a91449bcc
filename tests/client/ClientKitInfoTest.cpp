// The kit's info: the reply's reader as a function over reply strings, and
// velkarn_info and velkarn_connect_ex against pipe servers of this test's own.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CaseName.h"
#include "InfoReply.h"
#include "KitTestClient.h"
#include "TestPipeServer.h"
#include "velkarn_client.h"

namespace {

using velkarn_kit::InfoReply;
using velkarn_kit::readInfoReply;

// A reply in the service's form; each field can be replaced or left out.
struct InfoFields {
    // Each member holds the key together with its value, so a test can replace either or drop the
    // field.
    std::string state = "state=connected";
    std::string community = "community=home";
    std::string pid = "pid=4242";
    std::string since = "since=2026-12-16T21:04:05.123Z";
    std::string supernode = "supernode=sn.example.net:27335";
    std::string reached = "reached=yes";
    std::string address = "address=10.0.0.7";
    // The doubled backslashes are C++ escapes: the reply itself carries \x09 and \x5C, which the
    // reader has to turn into a tab and a backslash.
    std::string failure = "failure=the edge ended with exit code 1: tab\\x09slash\\x5Cend";
    std::string failedAt = "failed_at=2026-12-16T20:00:00.000Z";
    std::string extra;  // an appended field of a newer service

    // Joins the fields with tabs in the order listed. An empty member is left out altogether,
    // unlike "community=", which is a field present with an empty value.
    std::string text() const
    {
        std::string joined;
        for (const std::string* field : {&state, &community, &pid, &since, &supernode, &reached,
                                         &address, &failure, &failedAt, &extra}) {
            if (field->empty())
                continue;
            // The tab is added only once something has been joined, so leaving out the first field
            // leaves no leading tab.
            joined += joined.empty() ? "" : "\t";
            joined += *field;
        }
        return joined;
    }
};

// Announces the full structure size, so that no member is held back for lack of room. The other
// members keep what the caller put there, which lets a test see what the reader overwrites.
InfoReply readReply(const std::string& reply, velkarn_service_info& info)
{
    info.size = sizeof info;
    return readInfoReply(reply.data(), static_cast<DWORD>(reply.size()), info);
}

TEST(KitInfoReply, ReadsEveryFieldDecodesEscapesAndSkipsNewKeys)
{
    InfoFields fields;
    // A key the reader does not know, with a well-formed escape in its value: it must be skipped
    // without failing the reply.
    fields.extra = "newer_key=any\\x01thing";
    velkarn_service_info info = {};

    ASSERT_EQ(readReply(fields.text(), info), InfoReply::Read);

    EXPECT_EQ(info.connected, 1);
    EXPECT_STREQ(info.community, "home");
    EXPECT_EQ(info.pid, 4242u);
    EXPECT_STREQ(info.since, "2026-12-16T21:04:05.123Z");
    EXPECT_STREQ(info.supernode, "sn.example.net:27335");
    EXPECT_EQ(info.reached, VELKARN_REACHED_YES);
    EXPECT_STREQ(info.address, "10.0.0.7");
    EXPECT_STREQ(info.failure, "the edge ended with exit code 1: tab\tslash\\end");
    EXPECT_STREQ(info.failed_at, "2026-12-16T20:00:00.000Z");
}

// Empty values are valid where a missing field is not. The three answers of reached are covered
// between this test and the one before.
TEST(KitInfoReply, DisconnectedWithEmptyValuesAndAnOlderServiceAnswer)
{
    InfoFields fields;
    fields.state = "state=disconnected";
    fields.community = "community=";
    fields.pid = "pid=0";
    fields.reached = "reached=unknown";
    fields.address = "address=";
    fields.failure = "failure=";
    fields.failedAt = "failed_at=";
    velkarn_service_info info = {};
    // Filled without a NUL, so the empty community expected below proves that the reader writes
    // the terminator itself.
    std::memset(info.community, 'x', sizeof info.community);

    ASSERT_EQ(readReply(fields.text(), info), InfoReply::Read);
    EXPECT_EQ(info.connected, 0);
    EXPECT_EQ(info.pid, 0u);
    EXPECT_EQ(info.reached, VELKARN_REACHED_UNKNOWN);
    EXPECT_STREQ(info.community, "");
    EXPECT_STREQ(info.failure, "");

    fields.reached = "reached=no";
    ASSERT_EQ(readReply(fields.text(), info), InfoReply::Read);
    EXPECT_EQ(info.reached, VELKARN_REACHED_NO);

    // The answer to a command the service does not know has its own result, so that it is not
    // taken for a damaged reply.
    EXPECT_EQ(readReply("Unknown Command!", info), InfoReply::UnknownCommand);
}

struct MalformedCase {
    const char* name;
    // A pointer to member lets a row name the one field it replaces. The others stay valid, so a
    // refusal can only come from that field.
    std::string InfoFields::*field;
    std::string value;
};

class KitInfoMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(KitInfoMalformed, IsRefused)
{
    InfoFields fields;
    fields.*GetParam().field = GetParam().value;
    velkarn_service_info info = {};
    EXPECT_EQ(readReply(fields.text(), info), InfoReply::Malformed) << fields.text();
}

// An empty value drops its field from the reply. 4294967296 is 2^32, one more than 32 bits hold.
// The z after \x01 and \x7F is no hex digit and so ends the C++ escape there. LowercaseHex differs
// from a valid escape only in the case of its c. RepeatedField appends a second pid behind the
// valid one, so a known key must not come twice, while an unknown key needs at least its equals
// sign.
INSTANTIATE_TEST_SUITE_P(
    Replies, KitInfoMalformed,
    ::testing::Values(MalformedCase{"MissingField", &InfoFields::failedAt, ""},
                      MalformedCase{"UnknownState", &InfoFields::state, "state=maybe"},
                      MalformedCase{"PidNotDecimal", &InfoFields::pid, "pid=-1"},
                      MalformedCase{"PidOverflow", &InfoFields::pid, "pid=4294967296"},
                      MalformedCase{"PidEmpty", &InfoFields::pid, "pid="},
                      MalformedCase{"UnknownReached", &InfoFields::reached, "reached=perhaps"},
                      MalformedCase{"RawControlByte", &InfoFields::community, "community=a\x01z"},
                      MalformedCase{"RawDelete", &InfoFields::community, "community=a\x7Fz"},
                      MalformedCase{"LoneBackslash", &InfoFields::failure, "failure=a\\z"},
                      MalformedCase{"ShortEscape", &InfoFields::failure, "failure=a\\x4"},
                      MalformedCase{"LowercaseHex", &InfoFields::failure, "failure=a\\x5c"},
                      MalformedCase{"FieldWithoutEquals", &InfoFields::extra, "newer_key"},
                      MalformedCase{"RepeatedField", &InfoFields::extra, "pid=1"},
                      MalformedCase{"TimeTooLong", &InfoFields::since,
                                    "since=" + std::string(40, '1')}),
    testing_support::CaseName());

TEST(KitInfoReply, EmptyReplyIsRefused)
{
    velkarn_service_info info = {};
    EXPECT_EQ(readReply("", info), InfoReply::Malformed);
}

// A kit client on a pipe server of this test's own that answers every info
// with InfoFields' reply, and an info structure whose every byte is 0x55.
class KitInfoSize : public ::testing::Test {
protected:
    // The fill covers info_.size as well, so each test has to set the size before its first call.
    void SetUp() override
    {
        ASSERT_EQ(server_.creationError(), 0u);
        ASSERT_EQ(client_.openResult(), VELKARN_OK);
        std::memset(&info_, 0x55, sizeof info_);
    }

    // Declared before the client, which is constructed on it: members are built in this order and
    // destroyed in reverse, so the server outlives the client.
    TestPipeServer server_{std::vector<std::string>{InfoFields().text()}};
    const KitClient client_{server_};
    velkarn_service_info info_;
};

TEST_F(KitInfoSize, FillsOnlyWhatTheCallersSizeHolds)
{
    // A caller whose structure ends before the failure's members.
    info_.size = offsetof(velkarn_service_info, failure);
    ASSERT_EQ(velkarn_info(client_.get(), &info_, 5000), VELKARN_OK);
    // The call leaves the size as the caller set it and does not report the library's own size
    // there.
    EXPECT_EQ(info_.size, offsetof(velkarn_service_info, failure));
    EXPECT_EQ(info_.pid, 4242u);
    EXPECT_STREQ(info_.address, "10.0.0.7");
    // The first byte of failure and the last of failed_at stand for the range behind the announced
    // size, which must keep its fill.
    EXPECT_EQ(info_.failure[0], 0x55);
    EXPECT_EQ(info_.failed_at[sizeof info_.failed_at - 1], 0x55);

    info_.size = sizeof info_;
    ASSERT_EQ(velkarn_info(client_.get(), &info_, 5000), VELKARN_OK);
    EXPECT_STREQ(info_.failed_at, "2026-12-16T20:00:00.000Z");
    EXPECT_EQ(server_.messages(), (std::vector<std::string>{"info", "info"}));

    // Too small for the numbers: refused unsent.
    info_.size = offsetof(velkarn_service_info, community) - 1;
    // One byte short of where community starts.
    EXPECT_EQ(velkarn_info(client_.get(), &info_, 5000), VELKARN_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(velkarn_info(client_.get(), nullptr, 5000), VELKARN_ERROR_INVALID_ARGUMENT);
    // Still the two messages of the successful calls: neither refused call reached the pipe.
    EXPECT_EQ(server_.messages().size(), 2u);
}

// A size that ends inside a member leaves that member and all after it as
// they were: a text cut short would have no NUL. The members before it are filled.
struct CutMemberCase {
    const char* name;
    size_t size;
    size_t cutMember;  // the offset of the member the size ends in
    // Reads the member just before the cut one. It returns text so that numbers and strings are
    // compared alike, and is a plain function pointer, so the lambdas in the table must not
    // capture anything.
    std::string (*lastFilled)(const velkarn_service_info&);
    std::string expected;
};

// KitInfoSize already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class KitInfoCutMember : public KitInfoSize, public ::testing::WithParamInterface<CutMemberCase> {};

TEST_P(KitInfoCutMember, IsLeftAsItWas)
{
    const CutMemberCase& c = GetParam();
    info_.size = static_cast<uint32_t>(c.size);

    ASSERT_EQ(velkarn_info(client_.get(), &info_, 5000), VELKARN_OK);
    EXPECT_EQ(info_.pid, 4242u);
    EXPECT_EQ(c.lastFilled(info_), c.expected);
    const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(&info_);
    // Starts at the cut member's offset, not at the announced size, so the part of the member that
    // would have fitted is checked too. For InsideFailure the size reaches 7 bytes into failure,
    // and those 7 must still be 0x55.
    for (size_t i = c.cutMember; i < sizeof info_; ++i)
        ASSERT_EQ(bytes[i], 0x55) << "byte " << i << " of " << sizeof info_ << " was written";
}

// The cuts fall in the first text, in the failure and in the last member. The final row shows that
// a single missing byte is enough to leave out all of failed_at, while failure before it arrives
// whole.
INSTANTIATE_TEST_SUITE_P(
    Sizes, KitInfoCutMember,
    ::testing::Values(
        CutMemberCase{"InsideCommunity", offsetof(velkarn_service_info, community) + 3,
                      offsetof(velkarn_service_info, community),
                      [](const velkarn_service_info& info) { return std::to_string(info.reached); },
                      std::to_string(VELKARN_REACHED_YES)},
        CutMemberCase{"InsideFailure", offsetof(velkarn_service_info, failure) + 7,
                      offsetof(velkarn_service_info, failure),
                      [](const velkarn_service_info& info) { return std::string(info.address); },
                      "10.0.0.7"},
        CutMemberCase{"OneByteShortOfTheWhole", sizeof(velkarn_service_info) - 1,
                      offsetof(velkarn_service_info, failed_at),
                      [](const velkarn_service_info& info) { return std::string(info.failure); },
                      "the edge ended with exit code 1: tab\tslash\\end"}),
    testing_support::CaseName());

// The server gives its replies in order: the first info meets an unknown command, the second a
// reply that is no valid info. The disconnect then succeeds on the same client, so neither error
// may end the conversation.
TEST(KitInfo, OlderServiceIsToldApartAndTheConversationGoesOn)
{
    TestPipeServer server(std::vector<std::string>{"Unknown Command!", "state=on", "Disconnected"});
    ASSERT_EQ(server.creationError(), 0u);
    const KitClient client(server);
    ASSERT_EQ(client.openResult(), VELKARN_OK);
    velkarn_service_info info = {};
    info.size = sizeof info;

    EXPECT_EQ(velkarn_info(client.get(), &info, 5000), VELKARN_ERROR_SERVICE_TOO_OLD);
    EXPECT_EQ(velkarn_info(client.get(), &info, 5000), VELKARN_ERROR_UNEXPECTED_REPLY);
    EXPECT_EQ(velkarn_disconnect(client.get(), 5000), VELKARN_OK);
}

struct ReasonCase {
    const char* name;
    std::vector<std::string> replies;
    // The size told to the call, which can be less than the real buffer.
    uint32_t reasonSize;
    int result;
    std::string reason;
    // The exact messages the server must have received, which shows whether an info followed the
    // connect.
    std::vector<std::string> sent;
};

class KitConnectReason : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(KitConnectReason, ComesFromInfoOnTheSamePipe)
{
    const ReasonCase& c = GetParam();
    TestPipeServer server(c.replies);
    ASSERT_EQ(server.creationError(), 0u);
    const KitClient client(server);
    ASSERT_EQ(client.openResult(), VELKARN_OK);
    // Prefilled so that a buffer set to empty text can be told from one that was not touched.
    char reason[VELKARN_INFO_TEXT_SIZE] = "unchanged";

    EXPECT_EQ(velkarn_connect_ex(client.get(), "home", 5000, reason, c.reasonSize), c.result);
    EXPECT_EQ(std::string(reason), c.reason);
    EXPECT_EQ(server.messages(), c.sent);
}

// The text goes into the reply unescaped, so it must hold no backslash or control byte, or the
// reader would decode or refuse it.
std::string infoWithFailure(const std::string& failure)
{
    InfoFields fields;
    fields.failure = "failure=" + failure;
    return fields.text();
}

const std::string refusal =
    "Failed to start edge: the community is 25 bytes long; the edge takes at most 19";

// In CutToTheBuffer 7 bytes hold the six letters of "Failed" and the NUL. OlderService gets no
// reason, yet the result stays that of the connect and not of the info that followed. Connected
// empties the buffer and sends no info, as there is no failure to ask about.
INSTANTIATE_TEST_SUITE_P(
    Replies, KitConnectReason,
    ::testing::Values(ReasonCase{"Failed",
                                 {"Connection to home failed", infoWithFailure(refusal)},
                                 VELKARN_INFO_TEXT_SIZE,
                                 VELKARN_ERROR_CONNECT_FAILED,
                                 refusal,
                                 {"connect: home", "info"}},
                      ReasonCase{"CutToTheBuffer",
                                 {"Connection to home failed", infoWithFailure(refusal)},
                                 7,
                                 VELKARN_ERROR_CONNECT_FAILED,
                                 "Failed",
                                 {"connect: home", "info"}},
                      ReasonCase{"OlderService",
                                 {"Connection to home failed", "Unknown Command!"},
                                 VELKARN_INFO_TEXT_SIZE,
                                 VELKARN_ERROR_CONNECT_FAILED,
                                 "",
                                 {"connect: home", "info"}},
                      ReasonCase{"Connected",
                                 {"Connected to home"},
                                 VELKARN_INFO_TEXT_SIZE,
                                 VELKARN_OK,
                                 "",
                                 {"connect: home"}},
                      // No buffer: no question after the failure.
                      ReasonCase{"NoBuffer",
                                 {"Connection to home failed"},
                                 0,
                                 VELKARN_ERROR_CONNECT_FAILED,
                                 "unchanged",
                                 {"connect: home"}}),
    testing_support::CaseName());

}  // namespace

namespace {

// Compares with the build's version numbers directly, without going through a version resource.
TEST(KitVersion, IsTheProjectsVersion)
{
    EXPECT_EQ(velkarn_version(), VELKARN_MAKE_VERSION(PROJECT_VERSION_MAJOR, PROJECT_VERSION_MINOR,
                                                      PROJECT_VERSION_PATCH));
}

// Every result the header documents has a text of its own.
TEST(KitResultText, EveryResultHasItsOwnText)
{
    // No result in the range below is negative, so -1 yields the text for unknown codes, which
    // none of them may share.
    const std::string unknown = velkarn_result_text(-1);
    std::vector<std::string> texts;
    // Relies on the results being consecutive, with VELKARN_ERROR_COMMUNITY_TOO_LONG the highest:
    // a result added after it is covered only when this bound moves along.
    for (int result = VELKARN_OK; result <= VELKARN_ERROR_COMMUNITY_TOO_LONG; ++result) {
        const std::string text = velkarn_result_text(result);
        EXPECT_NE(text, unknown) << result;
        EXPECT_EQ(std::find(texts.begin(), texts.end(), text), texts.end())
            << result << ": " << text;
        // Added after the search, or each text would be found as its own duplicate.
        texts.push_back(text);
    }
}

}  // namespace
