// Security of the service's pipe as a client and a rival server see it: the
// DACL read back from a client handle, who may create the name, and a squatter
// that holds the name before the service starts.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CaseName.h"
#include "PipeClient.h"
#include "ServiceTestSupport.h"
#include "common/SidText.h"

using namespace testing_support;

namespace {

const DWORD messagePipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT;
// Read and write for ordinary users, without FILE_CREATE_PIPE_INSTANCE.
const ACCESS_MASK authenticatedUsersAccess = 0x12019B;

std::string wellKnownSidText(WELL_KNOWN_SID_TYPE type)
{
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    if (!CreateWellKnownSid(type, nullptr, sid, &size))
        return "?";
    return sidString(sid);
}

// Full control as the system stores it: GENERIC_ALL as given, or mapped to
// the file rights (Wine keeps GENERIC_ALL unmapped; Windows maps it).
bool fullControl(ACCESS_MASK mask)
{
    return mask == GENERIC_ALL || mask == FILE_ALL_ACCESS;
}

struct Entry {
    BYTE type;
    BYTE flags;
    ACCESS_MASK mask;
    std::string sid;
};

struct PipeSecurityView {
    bool read = false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    std::string owner;
    std::string group;
    std::vector<Entry> entries;
};

// The pipe's security descriptor as a client holding the pipe reads it.
PipeSecurityView readPipeSecurity(HANDLE clientHandle)
{
    PipeSecurityView view;
    PSID owner = nullptr;
    PSID group = nullptr;
    PACL dacl = nullptr;
    UniqueLocalMemory<PSECURITY_DESCRIPTOR> descriptor;
    const DWORD result = GetSecurityInfo(
        clientHandle, SE_KERNEL_OBJECT,
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
        &group, &dacl, nullptr, descriptor.put());
    if (result != ERROR_SUCCESS)
        return view;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor.get(), &view.control, &revision);
    view.owner = owner != nullptr ? sidString(owner) : "";
    view.group = group != nullptr ? sidString(group) : "";
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        Entry entry{header->AceType, header->AceFlags, 0, ""};
        // Allow and deny entries share this layout: header, mask, SID.
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        entry.mask = allowed->Mask;
        entry.sid = sidString(const_cast<DWORD*>(&allowed->SidStart));
        view.entries.push_back(entry);
    }
    view.read = dacl != nullptr;
    return view;
}

class ServicePipeSecurity : public RunningServiceTest {
protected:
    ServicePipeSecurity() : RunningServiceTest("security") {}
    void SetUp() override
    {
        ASSERT_TRUE(service().installAndWaitForPipe()) << service().installReport();
    }
};

// ---- the DACL ---------------------------------------------------------------

// Read back at three instances in a row: the descriptor is built afresh for
// every instance, so each must carry it whole.
TEST_F(ServicePipeSecurity, DaclHoldsExactlyTheThreeProtectedAllowEntries)
{
    const std::string localSystem = wellKnownSidText(WinLocalSystemSid);
    const std::string administrators = wellKnownSidText(WinBuiltinAdministratorsSid);
    const std::string authenticatedUsers = wellKnownSidText(WinAuthenticatedUserSid);
    for (int instance = 0; instance < 3; ++instance) {
        SCOPED_TRACE("instance " + std::to_string(instance));
        PipeClient client;
        ASSERT_TRUE(client.open(defaultPipeName, 20000)) << client.lastError();
        const PipeSecurityView view = readPipeSecurity(client.handle());
        ASSERT_TRUE(view.read);
        EXPECT_TRUE(view.control & SE_DACL_PRESENT);
        EXPECT_TRUE(view.control & SE_DACL_PROTECTED);
        ASSERT_EQ(view.entries.size(), 3u);
        int system = 0;
        int admins = 0;
        int users = 0;
        for (const Entry& entry : view.entries) {
            SCOPED_TRACE(entry.sid);
            EXPECT_EQ(entry.type, ACCESS_ALLOWED_ACE_TYPE);
            EXPECT_EQ(entry.flags, 0) << "an inheritable or inherited entry";
            if (entry.sid == localSystem) {
                ++system;
                EXPECT_TRUE(fullControl(entry.mask)) << std::hex << entry.mask;
            } else if (entry.sid == administrators) {
                ++admins;
                EXPECT_TRUE(fullControl(entry.mask)) << std::hex << entry.mask;
            } else if (entry.sid == authenticatedUsers) {
                ++users;
                EXPECT_EQ(entry.mask, authenticatedUsersAccess) << std::hex << entry.mask;
            } else {
                ADD_FAILURE() << "an entry for " << entry.sid;
            }
        }
        EXPECT_EQ(system, 1);
        EXPECT_EQ(admins, 1);
        EXPECT_EQ(users, 1);
        std::string reply;
        EXPECT_TRUE(client.request("instance check", reply));
    }
}

// Whoever the system names as the pipe's owner and group (Wine names an
// ordinary user's SIDs, Windows the service's account), they gain nothing
// from the DACL: it names neither of them, nor any owner-relative trustee.
TEST_F(ServicePipeSecurity, OwnerAndGroupGainNothingFromTheDacl)
{
    PipeClient client;
    ASSERT_TRUE(client.open(defaultPipeName, 20000)) << client.lastError();
    const PipeSecurityView view = readPipeSecurity(client.handle());
    ASSERT_TRUE(view.read);
    RecordProperty("owner", view.owner);
    RecordProperty("group", view.group);
    const std::vector<std::string> privileged = {wellKnownSidText(WinLocalSystemSid),
                                                 wellKnownSidText(WinBuiltinAdministratorsSid)};
    std::vector<std::string> mustNotAppear = {wellKnownSidText(WinCreatorOwnerSid), "S-1-3-4" /* OWNER RIGHTS */,
                                              wellKnownSidText(WinCreatorGroupSid)};
    for (const std::string& holder : {view.owner, view.group}) {
        if (!holder.empty() && holder != privileged[0] && holder != privileged[1])
            mustNotAppear.push_back(holder);
    }
    for (const Entry& entry : view.entries) {
        for (const std::string& sid : mustNotAppear)
            EXPECT_NE(entry.sid, sid);
    }
}

// ---- who may serve the name ---------------------------------------------------

struct RivalServer {
    const char* name;
    DWORD openMode;
    DWORD maxInstances;
};

class RivalPipeServer : public ServicePipeSecurity, public ::testing::WithParamInterface<RivalServer> {};

// While the service listens, no other server can add an instance of its own:
// the service's pipe allows two instances, and both are the service's.
TEST_P(RivalPipeServer, CannotCreateTheServicesName)
{
    const RivalServer rival = GetParam();
    const UniqueFileHandle pipe(CreateNamedPipeA(defaultPipeName, rival.openMode, messagePipeMode,
                                                 rival.maxInstances, 512, 512, 0, nullptr));
    const DWORD error = GetLastError();
    ASSERT_FALSE(pipe);
    // 231 (all instances busy) or 5 (access denied), depending on the system.
    EXPECT_TRUE(error == ERROR_PIPE_BUSY || error == ERROR_ACCESS_DENIED) << error;

    PipeClient client;
    ASSERT_TRUE(client.open(defaultPipeName, 20000)) << client.lastError();
    std::string reply;
    ASSERT_TRUE(client.request("who is there", reply));
    EXPECT_EQ(reply, "Unknown Command!");
}

INSTANTIATE_TEST_SUITE_P(
    Rivals, RivalPipeServer,
    ::testing::Values(RivalServer{"FirstInstance", PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE, 1},
                      RivalServer{"OneInstance", PIPE_ACCESS_DUPLEX, 1},
                      RivalServer{"UnlimitedInstances", PIPE_ACCESS_DUPLEX, PIPE_UNLIMITED_INSTANCES},
                      RivalServer{"InboundOnly", PIPE_ACCESS_INBOUND, PIPE_UNLIMITED_INSTANCES}),
    testing_support::CaseName());

// A client that names this machine over the network path cannot reach the
// pipe. A client cannot read PIPE_REJECT_REMOTE_CLIENTS back from the pipe's
// mode, so the refusal itself is the evidence, and it can only be told apart
// from a missing path where a network redirector exists.
TEST_F(ServicePipeSecurity, ClientOverTheNetworkPathIsNotServed)
{
    char computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof computer;
    ASSERT_TRUE(GetComputerNameA(computer, &size));
    for (const std::string& host : {std::string(computer), std::string("127.0.0.1"), std::string("localhost")}) {
        PipeClient remote;
        // The local name with this host in place of its ".".
        const bool opened = remote.open("\\\\" + host + std::string(defaultPipeName).substr(3));
        if (!opened && remote.lastError() == ERROR_PATH_NOT_FOUND)
            GTEST_SKIP() << "opening the network path fails with 3 (Wine has no network redirector), which "
                            "a pipe without PIPE_REJECT_REMOTE_CLIENTS would give as well";
        EXPECT_FALSE(opened) << host;
        RecordProperty("remoteOpenError_" + host, std::to_string(remote.lastError()));
    }
    EXPECT_FALSE(logged(startingWith("Client connected")));

    PipeClient local;
    ASSERT_TRUE(local.open(defaultPipeName, 20000)) << local.lastError();
}

// The service never leaves its name free: a rival that tries to create it in a
// tight loop while clients come one after another with no pause never gets it,
// and every client is answered by the service.
TEST_F(ServicePipeSecurity, RivalNeverTakesTheNameBetweenClients)
{
    const int clients = 300;
    std::atomic<bool> quit{false};
    std::atomic<int> rivalWins{0};
    std::thread rival([&] {
        while (!quit) {
            const UniqueFileHandle pipe(CreateNamedPipeA(
                defaultPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                messagePipeMode, 1, 512, 512, 0, nullptr));
            if (pipe)
                ++rivalWins;
        }
    });
    int answered = 0;
    for (int i = 0; i < clients; ++i) {
        PipeClient client;
        std::string reply;
        if (client.open(defaultPipeName, 20000, 0) && client.request("who is there", reply) &&
            reply == "Unknown Command!")
            ++answered;
    }
    quit = true;
    rival.join();

    EXPECT_EQ(rivalWins.load(), 0);
    EXPECT_EQ(answered, clients);
    EXPECT_FALSE(logged(startingWith("Failed to create pipe server")));
}

// ---- a squatter that came first ---------------------------------------------------

const char* const creationFailedLine = "Failed to create pipe server: Invalid Handle";

// Whether this system refuses FILE_FLAG_FIRST_PIPE_INSTANCE for a name that a
// pipe allowing more than one instance already holds.
bool firstInstanceFlagHonoured()
{
    const std::string name = "\\\\.\\pipe\\VelkarnFirstInstanceProbe" + std::to_string(GetCurrentProcessId());
    const UniqueFileHandle existing(CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX,
                                                     messagePipeMode, PIPE_UNLIMITED_INSTANCES, 512,
                                                     512, 0, nullptr));
    const UniqueFileHandle second(
        CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         messagePipeMode, 1, 512, 512, 0, nullptr));
    return !second;
}

// The service installed only once the squatter holds its name.
class PipeSquatter : public RunningServiceTest, public ::testing::WithParamInterface<DWORD> {
protected:
    PipeSquatter() : RunningServiceTest("squatter") {}
};

// A process that holds the name before the service starts never gets the
// service as a second server behind its name: the service's creation fails,
// clients reach only the squatter, and the service serves once the name is free.
TEST_P(PipeSquatter, ServiceNeverJoinsTheSquattersPipe)
{
    const DWORD maxInstances = GetParam();
    if (!firstInstanceFlagHonoured())
        GTEST_SKIP() << "this system lets FILE_FLAG_FIRST_PIPE_INSTANCE join a pipe that allows more than one "
                        "instance (Wine 8), so it cannot keep the service off such a squatter's name";

    UniqueFileHandle squatter(CreateNamedPipeA(defaultPipeName, PIPE_ACCESS_DUPLEX, messagePipeMode,
                                               maxInstances, 512, 512, 0, nullptr));
    ASSERT_TRUE(squatter) << GetLastError();
    ASSERT_TRUE(service().run("--install").started);
    EXPECT_TRUE(waitForEntry(startingWith(creationFailedLine)));
    EXPECT_EQ(queryServiceState(serviceName), static_cast<DWORD>(SERVICE_RUNNING));

    // A client lands on the squatter's instance, not on the service.
    {
        PipeClient client;
        ASSERT_TRUE(client.open(defaultPipeName, 5000)) << client.lastError();
        ASSERT_TRUE(client.send("meant for the service"));
        const BOOL connected = ConnectNamedPipe(squatter.get(), nullptr);
        EXPECT_TRUE(connected || GetLastError() == ERROR_PIPE_CONNECTED);
        char buffer[64] = {};
        DWORD read = 0;
        ASSERT_TRUE(ReadFile(squatter.get(), buffer, sizeof buffer, &read, nullptr))
            << GetLastError();
        EXPECT_EQ(std::string(buffer, read), "meant for the service");
    }
    const std::vector<LogEntry> before = entries();
    EXPECT_EQ(findEntry(before, "Waiting for client connection"), -1);
    EXPECT_EQ(findEntry(before, startingWith("Received message")), -1);
    squatter.reset();

    // With the name free the service opens its own pipe and answers.
    PipeClient client;
    ASSERT_TRUE(client.open(defaultPipeName, 60000)) << client.lastError();
    std::string reply;
    ASSERT_TRUE(client.request("hello", reply));
    EXPECT_EQ(reply, "Unknown Command!");
    const std::vector<LogEntry> after = entries();
    EXPECT_GT(findEntry(after, "Waiting for client connection"),
              findEntry(after, startingWith(creationFailedLine)));
}

// Only a squatter whose pipe allows more instances shows what FILE_FLAG_FIRST_PIPE_INSTANCE
// adds: a one-instance squatter refuses every second instance by itself, and the
// service's retry behind such a squatter is covered with the service tests.
INSTANTIATE_TEST_SUITE_P(Instances, PipeSquatter, ::testing::Values(DWORD{PIPE_UNLIMITED_INSTANCES}),
                         [](const ::testing::TestParamInfo<DWORD>&) { return std::string("UnlimitedInstances"); });

// A log file that someone made open to others (here: one that took its DACL
// from the folder before the service ever wrote to it) is closed by the
// service's start, with a warning naming it. Under Wine every start warns, as
// files keep no DACL; the function itself is tested in LogFileSecurityTest.
using ServiceLogAccess = RunningServiceTest;

TEST_F(ServiceLogAccess, ServiceStartClosesALogFileOpenToOthers)
{
    writeFileBytes(service().logPath(), "");
    ASSERT_TRUE(service().installAndWaitForPipe()) << service().installReport();
    const std::string closed =
        "The log file was open to others; access is now SYSTEM and Administrators only: " +
        service().logPath();
    ASSERT_TRUE(waitForEntry(closed));
    EXPECT_EQ(entries()[static_cast<size_t>(findEntry(entries(), closed))].level, "WARN");
}

}  // namespace
