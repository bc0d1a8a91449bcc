// The service's pipe endpoint: one client at a time, its security, its settings,
// and what the service does when it cannot create the pipe.
#include <aclapi.h>
#include <sddl.h>

#include "ServiceTestSupport.h"

namespace service_tests {
namespace {

using testing_support::processRunning;
using testing_support::queryServiceState;
using testing_support::serviceName;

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

    const std::vector<LogEntry> entries = entriesSince(mark);
    const std::vector<LogEntry> between = {
        info("Client disconnected."), info("Named pipe server stopped."),
        info("Starting pipe server"), info("Waiting for client connection"),
        info("Client connected, processing")};
    ASSERT_GE(entries.size(), between.size());
    EXPECT_EQ(std::vector<LogEntry>(entries.begin(), entries.begin() + 5), between);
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
        ASSERT_TRUE(testing_support::waitUntil([&] { return client.open(defaultPipeName, 0); },
                                               20000, 0));
        ASSERT_TRUE(waitForEntry("Client connected, processing", roundMark));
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

struct ExpectedAce {
    const char* sid;
    ACCESS_MASK mask;
    ACCESS_MASK mappedMask;  // the same rights as Windows maps them on storing
};

TEST_F(PipeEndpoint, ClientSeesTheProtectedDaclAndTheSingleInstanceMessagePipe)
{
    ASSERT_TRUE(service().installAndWaitForPipe());

    // Nobody may stand up a second instance next to the listening service.
    for (const DWORD openMode : {DWORD(PIPE_ACCESS_DUPLEX),
                                 DWORD(PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE)}) {
        SCOPED_TRACE("open mode " + std::to_string(openMode));
        const HANDLE rogue = CreateNamedPipeA(defaultPipeName, openMode,
                                              PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 512,
                                              512, 0, nullptr);
        const DWORD reason = GetLastError();
        EXPECT_EQ(rogue, INVALID_HANDLE_VALUE);
        if (rogue != INVALID_HANDLE_VALUE)
            CloseHandle(rogue);
        // Windows refuses a first instance of an existing pipe with 5; Wine says 231.
        EXPECT_TRUE(reason == ERROR_PIPE_BUSY || reason == ERROR_ACCESS_DENIED) << reason;
    }

    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClient(client));

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(client.handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    EXPECT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << control;

    const ExpectedAce expected[] = {
        {"S-1-5-18", GENERIC_ALL, FILE_ALL_ACCESS},
        {"S-1-5-32-544", GENERIC_ALL, FILE_ALL_ACCESS},
        {"S-1-5-11", 0x12019B, 0x12019B},
    };
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 3u);
    for (DWORD i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].sid);
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        const ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        char* sidText = nullptr;
        ASSERT_TRUE(ConvertSidToStringSidA(const_cast<DWORD*>(&allowed->SidStart), &sidText));
        EXPECT_STREQ(sidText, expected[i].sid);
        LocalFree(sidText);
        // Wine keeps GENERIC_ALL as it was given; Windows stores its file mapping.
        EXPECT_TRUE(allowed->Mask == expected[i].mask || allowed->Mask == expected[i].mappedMask)
            << std::hex << allowed->Mask;
    }
    LocalFree(descriptor);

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

TEST_F(PipeEndpoint, PipeNameHeldElsewhereIsRetriedUntilItCanBeCreated)
{
    SquattedPipe squatter;
    ASSERT_TRUE(squatter.created()) << squatter.creationError();
    ASSERT_EQ(service().run("--install").exitCode, 0u);

    ASSERT_TRUE(waitForEntry("Retrying pipe server in 1s"));
    const std::vector<LogEntry> log = entries();
    const int failed = findEntry(log, "Failed to create pipe server: Invalid Handle");
    ASSERT_GE(failed, 0);
    EXPECT_EQ(log[static_cast<size_t>(failed)].level, "ERROR");
    EXPECT_GT(findEntry(log, "Retrying pipe server in 1s"), failed);
    EXPECT_EQ(queryServiceState(serviceName), static_cast<DWORD>(SERVICE_RUNNING));

    squatter.release();
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClient(client));
    takeTurn(client, "x", "Unknown Command!", warn("Unknown Command!"));
}

}  // namespace
}  // namespace service_tests
