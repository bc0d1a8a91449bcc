/*
 * Runs parseSupernode over a table of texts and checks the result it returns and the string it
 * writes through its reference. Each SupernodeCase becomes one run of the parameterised test.
 * Accepted cases fix the exact output, with port 27335 added where the text has none. A separate
 * test pins the registry key and value name of the setting.
 */
#include <gtest/gtest.h>

#include <string>

#include "CaseName.h"
#include "VelkarnModule.h"
#include "common/ServiceSettings.h"

namespace {

struct SupernodeCase {
    const char* name;
    std::string text;
    bool accepted;
    // Compared only when accepted is true, so the rejected cases leave it empty.
    std::string hostAndPort;
};

class SupernodeSetting : public ::testing::TestWithParam<SupernodeCase> {};

TEST_P(SupernodeSetting, IsAHostNameWithAnOptionalPort)
{
    const SupernodeCase& c = GetParam();
    // The marker shows whether a refused text left the caller's string alone; an empty start could
    // not tell that from a cleared one.
    std::string hostAndPort = "unchanged";
    EXPECT_EQ(parseSupernode(c.text, hostAndPort), c.accepted);
    EXPECT_EQ(hostAndPort, c.accepted ? c.hostAndPort : "unchanged");
}

// With three of these labels and their dots taking 192 characters, a last label of 61 makes 253,
// which is accepted, and one of 62 makes 254, which is refused.
const std::string label63(63, 'a');

INSTANTIATE_TEST_SUITE_P(
    Values, SupernodeSetting,
    ::testing::Values(
        SupernodeCase{"HostGetsTheDefaultPort", "sn.example.net", true, "sn.example.net:27335"},
        SupernodeCase{"HostAndPort", "sn.example.net:7777", true, "sn.example.net:7777"},
        SupernodeCase{"SingleLabel", "supernode", true, "supernode:27335"},
        SupernodeCase{"Address", "10.1.2.3:1", true, "10.1.2.3:1"},
        SupernodeCase{"HighestPort", "a-b.c:65535", true, "a-b.c:65535"},
        SupernodeCase{"LongestName", label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b'), true,
                      label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b') + ":27335"},
        SupernodeCase{"NameTooLong", label63 + "." + label63 + "." + label63 + "." + std::string(62, 'b'), false,
                      ""},
        SupernodeCase{"LabelTooLong", std::string(64, 'a') + ".net", false, ""},
        SupernodeCase{"Empty", "", false, ""},
        SupernodeCase{"PortOnly", ":7777", false, ""},
        SupernodeCase{"EmptyPort", "sn.example.net:", false, ""},
        SupernodeCase{"PortZero", "sn.example.net:0", false, ""},
        SupernodeCase{"PortTooHigh", "sn.example.net:65536", false, ""},
        SupernodeCase{"PortWithLeadingZero", "sn.example.net:080", false, ""},
        SupernodeCase{"PortNotANumber", "sn.example.net:http", false, ""},
        SupernodeCase{"SecondColon", "sn.example.net:1:2", false, ""},
        SupernodeCase{"Space", "sn example.net", false, ""},
        SupernodeCase{"Quote", "sn\" -c evil", false, ""},
        SupernodeCase{"LeadingHyphen", "-sn.example.net", false, ""},
        SupernodeCase{"HyphenBeforeDot", "sn-.example.net", false, ""},
        SupernodeCase{"EmptyLabel", "sn..example.net", false, ""},
        SupernodeCase{"TrailingDot", "sn.example.net.", false, ""},
        SupernodeCase{"Underscore", "sn_1.example.net", false, ""},
        SupernodeCase{"NonAscii", "s\xE9n.example.net", false, ""}),
    testing_support::CaseName());

// The parameterised suite runs as Values/SupernodeSetting, so this plain TEST may share the name
// without mixing fixtures.
TEST(SupernodeSetting, LivesInTheServicesParametersKey)
{
    EXPECT_EQ(std::string(parametersKeyPath),
              std::string("SYSTEM\\CurrentControlSet\\Services\\") + Velkarn::serviceName + "\\Parameters");
    EXPECT_STREQ(supernodeValueName, "Supernode");
}

}  // namespace
