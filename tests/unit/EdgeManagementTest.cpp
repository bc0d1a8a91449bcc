// The pure pieces of holding the stock edge through its management API: the
// request and reply forms, whose listener may hear the password, the edge's
// settings and environment, and the budget of its output lines.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "CaseName.h"
#include "DescriptorParts.h"
#include "n3n/EdgeOutput.h"
#include "n3n/EdgeProfile.h"
#include "n3n/EdgeStateRefresh.h"
#include "n3n/ManagementPort.h"
#include "n3n/ManagementProtocol.h"

namespace {

using namespace N3NHelper;

// The inputs of one to six letters cover both lengths of padding and none. The last one has bytes
// above 0x7F, which would spoil the result if they were widened as signed chars.
TEST(ManagementRequest, Base64MatchesTheStandardVectors)
{
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"x:\xff\xfe", "eDr//g=="},
    };
    for (const auto& v : vectors)
        EXPECT_EQ(base64Encode(v.first), v.second) << v.first;
}

TEST(ManagementRequest, CarriesThePasswordOnlyWhenGivenAndAStringId)
{
    // Empty parameters leave "params" out of the body altogether, and the id is the string "1",
    // not a number.
    const std::string stop = jsonRpcRequest("stop", "", "secret");
    const std::string body = "{\"jsonrpc\":\"2.0\",\"id\":\"1\",\"method\":\"stop\"}";
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(stop.rfind("POST /v1 HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(stop.find("\r\nAuthorization: Basic " + base64Encode("velkarn:secret") + "\r\n"), std::string::npos);
    EXPECT_NE(stop.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    // The body must be the very end of the request, with nothing after it, or the Content-Length
    // checked above would not cover what is sent.
    EXPECT_EQ(stop.substr(stop.size() - body.size()), body);

    const std::string open = jsonRpcRequest("set_verbose", "[2]", "");
    // With an empty password the whole header is absent, not sent with empty credentials.
    EXPECT_EQ(open.find("Authorization"), std::string::npos);
    EXPECT_NE(open.find("\"params\":[2]}"), std::string::npos);
}

// The status and body are compared only for a Complete parse; in the other rows they are
// placeholders.
struct ReplyCase {
    const char* name;
    std::string bytes;
    ReplyParse parse;
    int status;
    std::string body;
};

class ManagementReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ManagementReply, IsParsedOnlyWhenWholeAndWellFormed)
{
    const ReplyCase& c = GetParam();
    HttpReply reply;
    EXPECT_EQ(parseHttpReply(c.bytes, reply), c.parse);
    if (c.parse == ReplyParse::Complete) {
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
    }
}

// Incomplete means that more bytes could still finish the reply, Malformed that none could. A
// reply without Content-Length is Malformed even though body bytes follow, so the end of the data
// is never taken for the end of the body. The oversized length is refused from the headers alone,
// before any body has arrived.
INSTANTIATE_TEST_SUITE_P(
    Replies, ManagementReply,
    ::testing::Values(
        ReplyCase{"Ok", "HTTP/1.1 200 OK\r\nContent-Type: x\r\nContent-Length: 4\r\n\r\nbody", ReplyParse::Complete,
                  200, "body"},
        ReplyCase{"HeaderCaseIgnored", "HTTP/1.1 401 unauth\r\ncontent-length:3\r\n\r\nno\n", ReplyParse::Complete,
                  401, "no\n"},
        ReplyCase{"HeadersNotYetEnded", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n", ReplyParse::Incomplete, 0, ""},
        ReplyCase{"BodyNotYetWhole", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nbody", ReplyParse::Incomplete, 0,
                  ""},
        ReplyCase{"NotHttp", "SSH-2.0-x\r\n\r\n", ReplyParse::Malformed, 0, ""},
        ReplyCase{"StatusNotANumber", "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n", ReplyParse::Malformed, 0, ""},
        ReplyCase{"NoLength", "HTTP/1.1 200 OK\r\n\r\nbody", ReplyParse::Malformed, 0, ""},
        ReplyCase{"LengthPastAnyReply", "HTTP/1.1 200 OK\r\nContent-Length: 99999999\r\n\r\n", ReplyParse::Malformed,
                  0, ""}),
    testing_support::CaseName());

// A string value comes back without its quotes and a number as its digits; a field that is not
// there gives false. For the supernode list, an entry whose "current" is 1 counts as an answer,
// while 0 and 2 do not, even when several entries are listed.
TEST(ManagementReplyFields, NameTheEdgesAddressAndWhetherItsSupernodeAnswered)
{
    std::string value;
    const std::string info = "{\"jsonrpc\":\"2.0\",\"id\":\"1\",\"result\":{\"version\":\"3.4\",\"is_edge\":1,"
                             "\"ip4addr\":\"10.9.8.7\",\"sockaddr\":\"\"}}";
    ASSERT_TRUE(jsonField(info, "ip4addr", value));
    EXPECT_EQ(value, "10.9.8.7");
    ASSERT_TRUE(jsonField(info, "is_edge", value));
    EXPECT_EQ(value, "1");
    EXPECT_FALSE(jsonField(info, "macaddr", value));

    EXPECT_FALSE(supernodeAnswered("[{\"version\":\"\",\"purgeable\":0,\"current\":2,\"macaddr\":\"\"}]"));
    EXPECT_TRUE(supernodeAnswered("[{\"purgeable\":0,\"current\":1,\"macaddr\":\"x\"}]"));
    EXPECT_FALSE(supernodeAnswered("[{\"current\":0,\"x\":1},{\"current\":2}]"));
}

// ---------------------------------------------------------------------------
// Who listens on the management port, as the system's listener table names it.

TcpListener listener(unsigned char lastByte, USHORT port, DWORD pid, unsigned char firstByte = 0)
{
    TcpListener row = {};
    // The address is in IPv6 form with the other bytes zero: a last byte of 1 is the loopback ::1,
    // and 0 is the wildcard that listens on all addresses. A first byte of 0xfe makes it some
    // other address.
    row.address[0] = firstByte;
    row.address[15] = lastByte;
    row.port = port;
    row.ownerPid = pid;
    return row;
}

// The rows are written against port 40000 and edge process 1234, the fixed arguments of the test
// below; 4321 is the rival.
struct ListenerCase {
    const char* name;
    std::vector<TcpListener> table;
    ListenerOwner owner;
    DWORD ownerPid;
};

class ManagementListener : public ::testing::TestWithParam<ListenerCase> {};

TEST_P(ManagementListener, IsTheEdgesOnlyWhenNoOtherProcessListensThere)
{
    const ListenerCase& c = GetParam();
    const ListenerCheck check = checkManagementListener(c.table, 40000, 1234);
    EXPECT_EQ(check.owner, c.owner);
    EXPECT_EQ(check.ownerPid, c.ownerPid);
}

// A rival on the loopback or the wildcard address decides the result wherever it stands in the
// table, even beside the edge's own listener or one without an owner. A process id of 0 means that
// the owner is unknown, which counts neither as the edge nor as a rival. The process id is filled
// in only for Other.
INSTANTIATE_TEST_SUITE_P(
    Tables, ManagementListener,
    ::testing::Values(
        ListenerCase{"Empty", {}, ListenerOwner::None, 0},
        ListenerCase{"OtherPortsOnly", {listener(1, 5644, 99), listener(1, 40001, 1234)}, ListenerOwner::None, 0},
        ListenerCase{"EdgeOnLoopback", {listener(1, 40000, 1234)}, ListenerOwner::Edge, 0},
        ListenerCase{"RivalOnLoopback", {listener(1, 40000, 4321)}, ListenerOwner::Other, 4321},
        ListenerCase{"RivalOnEveryAddress", {listener(0, 40000, 4321)}, ListenerOwner::Other, 4321},
        ListenerCase{"RivalBesideTheEdge", {listener(1, 40000, 1234), listener(0, 40000, 4321)},
                     ListenerOwner::Other, 4321},
        ListenerCase{"RivalBeforeTheEdge", {listener(0, 40000, 4321), listener(1, 40000, 1234)},
                     ListenerOwner::Other, 4321},
        ListenerCase{"RivalOnAnotherAddress", {listener(1, 40000, 1234), listener(1, 40000, 4321, 0xfe)},
                     ListenerOwner::Edge, 0},
        ListenerCase{"NoOwnerReported", {listener(1, 40000, 0)}, ListenerOwner::Unreported, 0},
        ListenerCase{"RivalBesideAnUnreportedOne", {listener(1, 40000, 0), listener(0, 40000, 4321)},
                     ListenerOwner::Other, 4321}),
    testing_support::CaseName());

// ---------------------------------------------------------------------------
// The edge's settings and environment for one start.

TEST(EdgeProfileText, SettingsNameThePortAndPasswordInTheManagementSection)
{
    EXPECT_EQ(edgeSettingsText(40000, "0123abcd"), "[management]\r\nport=40000\r\npassword=0123abcd\r\n");
}

// Each hexadecimal digit carries 4 bits, so 48 digits make the 192. The set drops duplicates, so a
// size of 4 shows that no two of the four passwords were equal.
TEST(EdgeProfileText, PasswordsAreFreshAndCarry192Bits)
{
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        const std::string password = newManagementPassword();
        ASSERT_EQ(password.size(), 48u);
        EXPECT_EQ(password.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(password);
    }
    EXPECT_EQ(seen.size(), 4u);
}

// Splits an environment block, in which each entry ends in a NUL and an empty entry ends the list.
// Without that last empty entry the loop would read past the vector.
std::vector<std::wstring> entriesOf(const std::vector<wchar_t>& block)
{
    std::vector<std::wstring> entries;
    for (const wchar_t* entry = block.data(); *entry != L'\0'; entry += wcslen(entry) + 1)
        entries.emplace_back(entry);
    return entries;
}

TEST(EdgeProfileText, EnvironmentNamesTheProfileFolderInPlaceOfTheUsersProfile)
{
    // The variable is in lower case here because Windows ignores case in these names: the old
    // entry must go, not stay beside the new one.
    const wchar_t block[] = L"A=1\0userprofile=C:\\Users\\x\0PATH=C:\\w\0\0";
    const std::vector<wchar_t> replaced = environmentWithProfile(block, L"C:\\p\\edge-profile");
    // The size is asserted first because the next two checks index back from the end. They confirm
    // the double NUL that entriesOf relies on to stop.
    ASSERT_GE(replaced.size(), 2u);
    EXPECT_EQ(replaced[replaced.size() - 1], L'\0');
    EXPECT_EQ(replaced[replaced.size() - 2], L'\0');
    EXPECT_EQ(entriesOf(replaced),
              (std::vector<std::wstring>{L"A=1", L"PATH=C:\\w", L"USERPROFILE=C:\\p\\edge-profile"}));

    // With no such variable in the block, the entry is added instead of replaced.
    const wchar_t without[] = L"A=1\0\0";
    EXPECT_EQ(entriesOf(environmentWithProfile(without, L"D:\\q")),
              (std::vector<std::wstring>{L"A=1", L"USERPROFILE=D:\\q"}));
}

// Who may read the settings (they hold the password) and the edge's session
// folder: SYSTEM and Administrators with full control, no one else, and nothing
// inherited from the installation folder. The folders hand their entries down
// to the settings and the session folder the edge makes.
struct ProfileSecurityCase {
    const char* name;
    const char* sddl;
    // The exact flags expected on each entry, so an extra flag fails as well as a missing one.
    BYTE inheritance;
};

// GoogleTest finds this overload by its name and uses it to print the parameter; otherwise it
// would show the raw bytes of the struct.
void PrintTo(const ProfileSecurityCase& c, std::ostream* out)
{
    *out << c.name;
}

class EdgeProfileSecurity : public ::testing::TestWithParam<ProfileSecurityCase> {};

TEST_P(EdgeProfileSecurity, GrantsSystemAndAdministratorsAloneAndInheritsNothing)
{
    const ProfileSecurityCase& c = GetParam();
    const testing_support::DescriptorParts parts = testing_support::descriptorParts(c.sddl);
    ASSERT_TRUE(parts.parsed) << c.sddl;
    // A descriptor without a DACL grants everyone full access, so its presence must hold before
    // the entries mean anything.
    ASSERT_TRUE(parts.daclPresent);
    // The protected flag is what keeps the parent folder's inheritable entries out.
    EXPECT_TRUE(parts.daclProtected);
    std::set<std::string> granted;
    for (const testing_support::AccessEntry& entry : parts.entries) {
        EXPECT_EQ(entry.type, ACCESS_ALLOWED_ACE_TYPE) << entry.sid;
        EXPECT_EQ(entry.mask, static_cast<DWORD>(FILE_ALL_ACCESS)) << entry.sid;
        EXPECT_EQ(entry.flags, c.inheritance) << entry.sid;
        granted.insert(entry.sid);
    }
    // Both checks are needed: the set hides a repeated account, and the count alone would not tell
    // which two accounts they are.
    EXPECT_EQ(parts.entries.size(), 2u);
    EXPECT_EQ(granted, (std::set<std::string>{testing_support::systemSid, testing_support::administratorsSid}));
}

// The folders pass their entries on to files and subfolders alike; a file has no children, so its
// entries carry no flags.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, EdgeProfileSecurity,
    ::testing::Values(ProfileSecurityCase{"Folders", edgeProfileFolderSddl,
                                          OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE},
                      ProfileSecurityCase{"SettingsFile", edgeSettingsFileSddl, 0}),
    testing_support::CaseName());

// ---------------------------------------------------------------------------
// The edge's output lines in the log.

TEST(EdgeOutputLines, AreEscapedLikeClientTextAndCutWhenLong)
{
    EXPECT_EQ(edgeOutputLine("Unable to read registry: [rc=2]"), "edge: Unable to read registry: [rc=2]");
    EXPECT_EQ(edgeOutputLine("a\x1b[31m\tb"), "edge: a\\x1B[31m\\x09b");
    // Of the 1000 bytes the first 400 are kept, and the mark gives the full length, so a reader
    // can tell how much is gone.
    const std::string longLine(1000, 'x');
    EXPECT_EQ(edgeOutputLine(longLine), "edge: " + std::string(400, 'x') + " ... (1000 bytes)");
}

TEST(EdgeOutputLines, BudgetLetsABurstThroughThenOneASecondAndCountsTheRest)
{
    EdgeLineBudget budget;
    const ULONGLONG start = 5000;
    for (unsigned i = 0; i < EdgeLineBudget::burstLines; ++i)
        ASSERT_TRUE(budget.take(start)) << i;
    // The burst is used up at 5000, so a line at 5010 or 5999 is refused. At 6000 one second has
    // earned one line, which is taken, and 6500 is refused again. That makes three dropped lines,
    // and reading the count sets it back to zero.
    EXPECT_FALSE(budget.take(start + 10));
    EXPECT_FALSE(budget.take(start + 999));
    EXPECT_TRUE(budget.take(start + 1000));
    EXPECT_FALSE(budget.take(start + 1500));
    EXPECT_EQ(budget.takeDropped(), 3u);
    EXPECT_EQ(budget.takeDropped(), 0u);

    // A long quiet spell refills the burst, and no more.
    const ULONGLONG later = start + 3600 * 1000;
    for (unsigned i = 0; i < EdgeLineBudget::burstLines; ++i)
        ASSERT_TRUE(budget.take(later)) << i;
    EXPECT_FALSE(budget.take(later));
}

TEST(EdgeStateReads, AskTheEdgeAtMostOnceASecondAndBackOffAfterAnUnansweredRead)
{
    // Asking whether a read is due changes nothing; readAt records the time and whether the edge
    // answered, and that sets the next wait. A fresh object is due at once.
    EdgeStateRefresh refresh;
    const ULONGLONG start = 70000;
    EXPECT_TRUE(refresh.due(start));
    refresh.readAt(start, true);
    EXPECT_FALSE(refresh.due(start));
    EXPECT_FALSE(refresh.due(start + 999));
    EXPECT_TRUE(refresh.due(start + 1000));

    // An edge that did not answer is not waited on again for 10 s.
    refresh.readAt(start + 1000, false);
    // The wait counts from the failed read at 71000, so 80999 is too early and 81000 is due.
    EXPECT_FALSE(refresh.due(start + 1000 + 9999));
    EXPECT_TRUE(refresh.due(start + 1000 + 10000));

    // A new edge is asked at once.
    refresh.readAt(start + 20000, false);
    // Without the reset, the failed read just recorded would hold the next one back for 10 s,
    // until 100000.
    refresh.reset();
    EXPECT_TRUE(refresh.due(start + 20000));
}

}  // namespace
