#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>

#include "CaseName.h"
#include "ClientIdentity.h"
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

    EXPECT_FALSE(names.nameOf("S-1-5-21-1-2-3-1001", 50, name, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_FALSE(names.nameOf("S-1-5-21-1-2-3-1001", 50, name, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_EQ(lookup.calls(), 1) << "a lookup in progress is waited for, not started again";

    lookup.release();
    ASSERT_TRUE(names.nameOf("S-1-5-21-1-2-3-1001", 20000, name, error)) << error;
    EXPECT_EQ(name, "VM\\alice");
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

}  // namespace
