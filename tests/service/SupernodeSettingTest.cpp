// The supernode an administrator sets without a rebuild: the Supernode value
// under the service's Parameters key, read at every connect.
#include "ServiceTestSupport.h"
#include "common/ServiceSettings.h"

namespace {

using namespace testing_support;

// Sets (or, with nullptr, deletes) the Supernode value as an administrator would.
void setSupernodeValue(const char* value)
{
    if (value == nullptr) {
        RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, parametersKeyPath, supernodeValueName);
        return;
    }
    const LSTATUS written =
        RegSetKeyValueA(HKEY_LOCAL_MACHINE, parametersKeyPath, supernodeValueName, REG_SZ,
                        value, static_cast<DWORD>(std::char_traits<char>::length(value) + 1));
    ASSERT_EQ(written, ERROR_SUCCESS);
}

using SupernodeSetting = RunningServiceTest;

// Read at each connect: set, changed, refused and removed again, all while the
// service runs, each connect naming the supernode it starts the edge against.
TEST_F(SupernodeSetting, IsReadAtEveryConnectAndARefusedValueStartsNoEdge)
{
    ASSERT_TRUE(service().installAndWaitForPipe());
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClient(client));

    struct Step {
        const char* value;  // nullptr: no value
        const char* supernode;  // the edge's -l argument; nullptr: refused
        const char* line;
    };
    const Step steps[] = {
        {"sn.example.net", "sn.example.net:27335",
         "Starting the edge against supernode sn.example.net:27335 (Supernode setting)"},
        {"10.0.0.7:7777", "10.0.0.7:7777", "Starting the edge against supernode 10.0.0.7:7777 (Supernode setting)"},
        {"sn.example.net\" -l evil:1", nullptr,
         "The Supernode setting \"sn.example.net\" -l evil:1\" is not a host name with an optional port 1-65535; "
         "no edge is started"},
        {"sn.example.net:0", nullptr,
         "The Supernode setting \"sn.example.net:0\" is not a host name with an optional port 1-65535; no edge "
         "is started"},
        {nullptr, CONFIGURED_SUPERNODE_HOST ":27335",
         "Starting the edge against supernode " CONFIGURED_SUPERNODE_HOST ":27335 (built-in default)"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.value != nullptr ? step.value : "no value");
        ASSERT_NO_FATAL_FAILURE(setSupernodeValue(step.value));
        removeFile(service().binDirectory() + "n3n-edge.record");
        if (step.supernode == nullptr) {
            const std::vector<LogEntry> turn =
                takeTurn(client, "connect", "Connection to main failed", error("Connection to main failed: 13"));
            EXPECT_EQ(countEntries(turn, step.line), 1);
            // The record holds at most the ended line of the edge this connect replaced.
            EXPECT_EQ(edgeRecord().pid, 0u);
            continue;
        }
        const std::vector<LogEntry> turn = takeTurn(client, "connect", "Connected to main", info("Connected to main"));
        EXPECT_EQ(countEntries(turn, step.line), 1);
        const EdgeRecord edge = edgeRecord();
        ASSERT_EQ(edge.arguments.size(), 7u);
        EXPECT_EQ(edge.arguments[5], "-l");
        EXPECT_EQ(edge.arguments[6], step.supernode);
    }
    takeTurn(client, "disconnect", "Disconnected", info("Disconnected"));
}

}  // namespace
