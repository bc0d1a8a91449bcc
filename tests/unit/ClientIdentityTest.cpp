#include <gtest/gtest.h>

#include "CaseName.h"
#include "ClientIdentity.h"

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

}  // namespace
