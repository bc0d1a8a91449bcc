// "info" asked of the installed service over its pipe: the state and since
// when, the held edge, and why the last connect failed or the edge ended, on
// the same conversation as the connect that failed.
#include <map>

#include "CaseName.h"
#include "CommandProtocol.h"
#include "InfoFields.h"
#include "ServiceTestSupport.h"
#include "common/ClientText.h"
#include "common/Logger.h"
#include "common/ServiceSettings.h"

namespace {

using namespace testing_support;
using Velkarn::connectionFailedReply;

using Fields = std::map<std::string, std::string>;

const char* const infoKeys[] = {"state",   "community", "pid",     "since",    "supernode",
                                "reached", "address",   "failure", "failed_at"};

std::string utcNow()
{
    SYSTEMTIME now = {};
    GetSystemTime(&now);
    return formatLogTimestamp(now);
}

// Both times are written with a fixed width: as text they sort as times.
::testing::AssertionResult between(const std::string& time, const std::string& earliest,
                                   const std::string& latest)
{
    if (time.size() == earliest.size() && earliest <= time && time <= latest)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "\"" << time << "\" is not between " << earliest << " and " << latest;
}

class InfoCommand : public RunningServiceTest {
protected:
    // Asks "info", checks the reply's form and its log lines (logged like
    // "status": the reply, escaped) and returns its fields.
    Fields askInfo(PipeClient& client)
    {
        const size_t mark = logMark();
        std::string reply;
        EXPECT_TRUE(client.request("info", reply)) << "error " << client.lastError();
        EXPECT_LE(reply.size(), 512u);
        const auto fields = parseInfoFields(reply);
        EXPECT_EQ(fields.size(), sizeof infoKeys / sizeof infoKeys[0]) << reply;
        for (size_t i = 0; i < fields.size() && i < sizeof infoKeys / sizeof infoKeys[0]; ++i)
            EXPECT_EQ(fields[i].first, infoKeys[i]) << reply;
        EXPECT_TRUE(waitForEntry(escapeClientText(reply), mark));
        EXPECT_EQ(entriesSince(mark), (std::vector<LogEntry>{info("Received message: info"),
                                                             info(escapeClientText(reply))}));
        return infoFieldsByKey(reply);
    }

    // The built-in supernode: this prefix's tests leave no Supernode value behind.
    const std::string builtInSupernode = CONFIGURED_SUPERNODE_HOST ":27335";
};

// The fields but the times, which a case checks apart.
Fields withoutTimes(Fields fields)
{
    fields.erase("since");
    fields.erase("failed_at");
    return fields;
}

TEST_F(InfoCommand, TellsTheStateAndSinceWhenFromTheStartThroughAConnectAndADisconnect)
{
    const std::string installed = utcNow();
    ASSERT_TRUE(service().installAndWaitForPipe());
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClient(client));
    const Fields disconnected = {{"state", "disconnected"},
                                 {"community", ""},
                                 {"pid", "0"},
                                 {"supernode", builtInSupernode},
                                 {"reached", "unknown"},
                                 {"address", ""},
                                 {"failure", ""}};

    // Nothing has happened yet: disconnected since the service's start.
    Fields fields = askInfo(client);
    EXPECT_EQ(withoutTimes(fields), disconnected);
    EXPECT_TRUE(between(fields["since"], installed, utcNow()));
    EXPECT_EQ(fields["failed_at"], "");

    // The stand-in shares a keep-running word and tells nothing of its network.
    const std::string connecting = utcNow();
    takeTurn(client, "connect: home", "Connected to home", info("Connected to home"));
    const std::string connected = utcNow();
    fields = askInfo(client);
    EXPECT_EQ(withoutTimes(fields), (Fields{{"state", "connected"},
                                            {"community", "home"},
                                            {"pid", std::to_string(edgeRecord().pid)},
                                            {"supernode", builtInSupernode},
                                            {"reached", "unknown"},
                                            {"address", ""},
                                            {"failure", ""}}));
    EXPECT_TRUE(between(fields["since"], connecting, connected));

    const std::string disconnecting = utcNow();
    takeTurn(client, "disconnect", "Disconnected", info("Disconnected"));
    const std::string stopped = utcNow();
    fields = askInfo(client);
    EXPECT_EQ(withoutTimes(fields), disconnected);
    EXPECT_TRUE(between(fields["since"], disconnecting, stopped));
    EXPECT_EQ(fields["failed_at"], "");
}

// Sets the Supernode value for one case and removes it again however it ends.
class SupernodeValue {
public:
    explicit SupernodeValue(const std::string& value)
    {
        set_ = !value.empty();
        if (set_)
            written_ = RegSetKeyValueA(HKEY_LOCAL_MACHINE, parametersKeyPath,
                                       supernodeValueName, REG_SZ, value.c_str(),
                                       static_cast<DWORD>(value.size() + 1));
    }
    ~SupernodeValue()
    {
        if (set_)
            RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, parametersKeyPath,
                               supernodeValueName);
    }
    SupernodeValue(const SupernodeValue&) = delete;
    SupernodeValue& operator=(const SupernodeValue&) = delete;
    LSTATUS written() const { return written_; }

private:
    bool set_ = false;
    LSTATUS written_ = ERROR_SUCCESS;
};

struct FailedConnectCase {
    const char* name;
    const char* edgeMode;  // the stand-in's switches; "" for none
    bool noEdgeProgram;
    std::string supernodeValue;  // "" for none
    std::string community;
    std::string reason;
};

class InfoAfterAFailedConnect : public InfoCommand,
                                public ::testing::WithParamInterface<FailedConnectCase> {};

// The reply stays the one old launchers know; the reason is one "info" away.
TEST_P(InfoAfterAFailedConnect, GivesItsReasonOnTheSameConversation)
{
    const FailedConnectCase& c = GetParam();
    const SupernodeValue supernode(c.supernodeValue);
    ASSERT_EQ(supernode.written(), ERROR_SUCCESS);
    ASSERT_TRUE(service().installAndWaitForPipe());
    service().setEdgeMode(c.edgeMode);
    if (c.noEdgeProgram)
        service().removeEdgeProgram();
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClient(client));

    const size_t mark = logMark();
    const std::string sent = utcNow();
    std::string reply;
    ASSERT_TRUE(client.request("connect: " + c.community, reply)) << client.lastError();
    const std::string answered = utcNow();
    EXPECT_EQ(escapeForDisplay(reply), escapeForDisplay(connectionFailedReply(c.community)));
    // The reply goes out before its log line: the turn is over with the line.
    ASSERT_TRUE(waitForEntry(startingWith(connectionFailedReply(c.community) + ": "), mark));

    Fields fields = askInfo(client);
    EXPECT_EQ(fields["state"], "disconnected");
    EXPECT_EQ(fields["community"], "");
    EXPECT_EQ(fields["pid"], "0");
    EXPECT_EQ(fields["failure"], c.reason);
    EXPECT_TRUE(between(fields["failed_at"], sent, answered));
    EXPECT_EQ(fields["supernode"], c.supernodeValue.empty() ? builtInSupernode : c.supernodeValue);
    // The failure is the one the log names for the connect.
    const std::vector<LogEntry> log = entries();
    const int reason = findEntry(log, c.reason);
    ASSERT_GE(reason, 0);
    EXPECT_EQ(log[static_cast<size_t>(reason)].level, "ERROR");
    EXPECT_GT(findEntry(log, startingWith(connectionFailedReply(c.community) + ": ")), reason);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, InfoAfterAFailedConnect,
    ::testing::Values(
        FailedConnectCase{
            "CommunityTooLong", "", false, "", "abcdefghijklmnopqrstuvwxy",
            "Failed to start edge: the community is 25 bytes long; the edge takes at most 19"},
        FailedConnectCase{"NoEdgeProgram", "", true, "", "home",
                          "Failed to locate n3n-edge.exe. Aborting..."},
        FailedConnectCase{
            "SupernodeSettingNamesNoHost", "", false, "sn.example.net:0", "home",
            "The Supernode setting \"sn.example.net:0\" is not a host name with an optional port "
            "1-65535; no edge is started"},
        // Its last words come with its exit code.
        FailedConnectCase{"EdgeEndsDuringItsStart", "output-lines=2\nexit-at-once\nexit-code=7\n",
                          false, "", "home",
                          "The edge ended during its start with exit code 7: output line 2"},
        FailedConnectCase{"EdgeSharesNoSection", "no-section\n", false, "", "home",
                          "OpenFileMapping failed! Error: 2"}),
    testing_support::CaseName());

// Ended while held, whatever the client does meanwhile: the next "info" says
// since when it is disconnected, and why.
TEST_F(InfoCommand, AnEdgeThatEndsOnItsOwnLeavesItsExitCodeAndLastOutputLine)
{
    ASSERT_TRUE(service().installAndWaitForPipe());
    service().setEdgeMode("output-lines=2\ncrash-on-signal\nexit-code=5\n");
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClientAndConnectEdge(client));
    ProcessWatch edge(edgeRecord().pid);
    ASSERT_TRUE(edge.opened());
    const size_t mark = logMark();

    const std::string crashed = utcNow();
    writeFileBytes(service().binDirectory() + "n3n-edge.crash", "");
    ASSERT_TRUE(edge.waitForEnd(20000));
    ASSERT_TRUE(waitForEntry("The edge ended on its own with exit code 5", mark));
    const std::string released = utcNow();

    Fields fields = askInfo(client);
    EXPECT_EQ(fields["state"], "disconnected");
    EXPECT_EQ(fields["pid"], "0");
    EXPECT_EQ(fields["failure"], "the edge ended with exit code 5: output line 2");
    EXPECT_TRUE(between(fields["failed_at"], crashed, released));
    EXPECT_TRUE(between(fields["since"], crashed, fields["failed_at"]));

    // A later connect that succeeds keeps it: the last failure since the start.
    service().setEdgeMode("");
    takeTurn(client, "connect", "Connected to main", info("Connected to main"));
    fields = askInfo(client);
    EXPECT_EQ(fields["state"], "connected");
    EXPECT_EQ(fields["failure"], "the edge ended with exit code 5: output line 2");
    takeTurn(client, "disconnect", "Disconnected", info("Disconnected"));
}

}  // namespace
