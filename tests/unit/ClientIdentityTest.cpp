#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>

#include "CaseName.h"
#include "ClientIdentity.h"
#include "SystemReadBack.h"
#include "TestSupport.h"
#include "common/AccountNames.h"
#include "common/UniqueResource.h"

namespace {

using Velkarn::ClientFact;

struct ClientLineCase {
    const char* name;
    ClientFact processId;
    ClientFact image;
    ClientFact user;
    const char* line;
};

class ClientLine : public ::testing::TestWithParam<ClientLineCase> {};

TEST_P(ClientLine, NamesWhatWasLearnedAndWhyTheRestWasNot)
{
    const ClientLineCase& c = GetParam();
    EXPECT_EQ(Velkarn::clientLinePrefix + Velkarn::describeClient(c.processId, c.image, c.user), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Facts, ClientLine,
    ::testing::Values(
        ClientLineCase{"AllKnown", {true, "4242", 0}, {true, "launcher.exe", 0}, {true, "VM\\alice", 0},
                       "Client: process 4242 (launcher.exe), user VM\\alice"},
        ClientLineCase{"NoUser", {true, "4242", 0}, {true, "launcher.exe", 0}, {false, "", 1368},
                       "Client: process 4242 (launcher.exe), user unknown (error 1368)"},
        ClientLineCase{"NoImage", {true, "17", 0}, {false, "", 5}, {true, "VM\\alice", 0},
                       "Client: process 17 (unknown (error 5)), user VM\\alice"},
        ClientLineCase{"NothingKnown", {false, "", 1}, {false, "", 1}, {false, "", 6},
                       "Client: process unknown (error 1) (unknown (error 1)), user unknown (error 6)"},
        // A name cannot start a log line of its own.
        ClientLineCase{"ControlBytesInNames", {true, "9", 0}, {true, "a\nb.exe", 0}, {true, "VM\\e\x1b", 0},
                       "Client: process 9 (a\\x0Ab.exe), user VM\\e\\x1B"}),
    testing_support::CaseName());

struct AccountCase {
    const char* name;
    ClientFact impersonated;
    ClientFact process;
    const char* user;
};

void PrintTo(const AccountCase& c, std::ostream* out)
{
    *out << c.name;
}

class ClientAccount : public ::testing::TestWithParam<AccountCase> {};

// A client that opened the pipe at the anonymous level lends no token that can
// be read; its process's token still names it.
TEST_P(ClientAccount, IsTheImpersonatedOneElseTheProcesssOne)
{
    const AccountCase& c = GetParam();
    const ClientFact known{true, "4242", 0};
    EXPECT_EQ(
        Velkarn::describeClient(known, known, Velkarn::clientAccount(c.impersonated, c.process)),
        std::string("process 4242 (4242), user ") + c.user);
}

INSTANTIATE_TEST_SUITE_P(Sources, ClientAccount,
                         ::testing::Values(AccountCase{"Impersonated",
                                                       {true, "VM\\alice", 0},
                                                       {true, "VM\\bob", 0},
                                                       "VM\\alice"},
                                           AccountCase{"AnonymousLevelFallsBackToTheProcess",
                                                       {false, "", 1347},
                                                       {true, "VM\\bob", 0},
                                                       "VM\\bob"},
                                           AccountCase{"NeitherNamesTheImpersonationsError",
                                                       {false, "", 1347},
                                                       {false, "", 5},
                                                       "unknown (error 1347)"}),
                         testing_support::CaseName());

// A lookup that answers only when the test lets it, and counts its calls.
class HeldLookup {
public:
    HeldLookup() : released_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~HeldLookup() { release(); }
    void release() { SetEvent(released_.get()); }
    int calls() const { return calls_.load(); }

    AccountLookup function()
    {
        return [this](const std::string& sid, std::string& name, DWORD& error) {
            ++calls_;
            WaitForSingleObject(released_.get(), INFINITE);
            if (sid == "S-1-5-21-1-2-3-1001") {
                name = "VM\\alice";
                return true;
            }
            error = ERROR_NONE_MAPPED;
            return false;
        };
    }

private:
    UniqueHandle released_;
    std::atomic<int> calls_{0};
};

// A domain controller that does not answer delays a caller by the bound only;
// the name found later serves the next callers without another lookup.
TEST(AccountNames, AreWaitedForAtMostTheBoundAndLookedUpOncePerSid)
{
    HeldLookup lookup;
    AccountNames names(lookup.function());
    std::string name;
    DWORD error = 0;

    const DWORD boundMs = 50;
    const ULONGLONG asked = GetTickCount64();
    EXPECT_FALSE(names.nameOf("S-1-5-21-1-2-3-1001", boundMs, name, error));
    EXPECT_GE(GetTickCount64() - asked, boundMs);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));
    // The lookup runs on a thread of its own, which a loaded machine may start
    // only after the bound: the second caller must find it under way.
    ASSERT_TRUE(testing_support::waitUntil([&] { return lookup.calls() > 0; }));
    EXPECT_FALSE(names.nameOf("S-1-5-21-1-2-3-1001", boundMs, name, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));

    lookup.release();
    ASSERT_TRUE(names.nameOf("S-1-5-21-1-2-3-1001", 20000, name, error)) << error;
    EXPECT_EQ(name, "VM\\alice");
    // The name came from the lookup the first caller started: a second one
    // would have replaced it, and been waited for above.
    EXPECT_EQ(lookup.calls(), 1) << "a lookup in progress is waited for, not started again";
    ASSERT_TRUE(names.nameOf("S-1-5-21-1-2-3-1001", 0, name, error)) << error;
    EXPECT_EQ(lookup.calls(), 1);
}

TEST(AccountNames, AFailedLookupIsReportedAndTriedAgain)
{
    HeldLookup lookup;
    lookup.release();
    AccountNames names(lookup.function());
    std::string name;
    DWORD error = 0;

    EXPECT_FALSE(names.nameOf("S-1-5-21-9", 20000, name, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NONE_MAPPED));
    EXPECT_FALSE(names.nameOf("S-1-5-21-9", 20000, name, error));
    EXPECT_EQ(lookup.calls(), 2);
}

TEST(AccountNames, OfTheSystemNameWellKnownAccounts)
{
    std::string name;
    DWORD error = 0;
    ASSERT_TRUE(accountNames().nameOf("S-1-5-32-544", 20000, name, error)) << error;
    EXPECT_NE(name.find("Administrators"), std::string::npos) << name;
}

struct LevelCase {
    const char* name;
    DWORD qualityOfService;
};

void PrintTo(const LevelCase& c, std::ostream* out)
{
    *out << c.name;
}

class IdentifiedClient : public ::testing::TestWithParam<LevelCase> {};

// A client of a pipe of the test's own, in this process. The identification
// impersonates the client for a moment: the thread must be itself again
// afterwards, with no token of anyone else's left on it.
TEST_P(IdentifiedClient, IsNamedAndTheThreadKeepsNoTokenAfterwards)
{
    const std::string name =
        "\\\\.\\pipe\\VelkarnIdentityTest-" + std::to_string(GetCurrentProcessId());
    const UniqueFileHandle server(CreateNamedPipeA(
        name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
        512, 512, 0, nullptr));
    ASSERT_TRUE(server) << GetLastError();
    const UniqueFileHandle client(
        CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    SECURITY_SQOS_PRESENT | GetParam().qualityOfService, nullptr));
    ASSERT_TRUE(client) << GetLastError();
    ASSERT_FALSE(ConnectNamedPipe(server.get(), nullptr));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));

    std::string description;
    std::string account;
    ASSERT_EQ(Velkarn::identifyClient(server.get(), description, account),
              Velkarn::Identification::Done);

    UniqueHandle token;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put()))
        << "the thread still impersonates the client";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
    EXPECT_EQ(description, "process " + std::to_string(GetCurrentProcessId()) +
                               " (unit_tests.exe), user " + testing_support::ownAccountName());
    EXPECT_EQ(account, testing_support::ownAccountName());
}

// At the anonymous level the client lends no token that names it (on Windows;
// Wine lends one whatever the level): its process's token names it instead.
INSTANTIATE_TEST_SUITE_P(Levels, IdentifiedClient,
                         ::testing::Values(LevelCase{"Identification", SECURITY_IDENTIFICATION},
                                           LevelCase{"Anonymous", SECURITY_ANONYMOUS}),
                         testing_support::CaseName());

}  // namespace
