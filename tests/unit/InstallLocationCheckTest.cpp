/*
 * Checks which account SIDs untrustedWriters reports for a security descriptor. Each case pairs an
 * SDDL string, converted to a binary descriptor by descriptorFromSddl, with the exact list of SID
 * strings expected back, so order and repeats count as well as membership. Two suites feed the
 * same parameterised body: one grants a single change right at a time, the other uses whole
 * descriptors. A null DACL is tested apart, on a descriptor assembled through Win32 calls.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "CaseName.h"
#include "InstallLocationCheck.h"
#include "TestSupport.h"

namespace {

// Results are compared as SID strings, so accounts written as SDDL aliases come back in this form:
// AU as S-1-5-11, BU as S-1-5-32-545 and WD (Everyone) as S-1-1-0.
const std::string user = "S-1-5-21-1-2-3-1001";
const std::string authenticatedUsers = "S-1-5-11";
const std::string users = "S-1-5-32-545";
const std::string trustedInstaller = "S-1-5-80-956008885-3425450896-3876834423-2237461456-2253117364";

// What an administrator-only folder under Program Files grants.
const std::string programFiles = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;GA;;;CO)(A;;FA;;;" +
                                 trustedInstaller + ")(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;AU)";

struct DaclCase {
    const char* name;
    std::string sddl;
    std::vector<std::string> writers;
};

class UntrustedWriters : public ::testing::TestWithParam<DaclCase> {};

TEST_P(UntrustedWriters, AreTheAccountsBeyondTheTrustedOnesThatMayChangeTheObject)
{
    const UniqueLocalMemory<PSECURITY_DESCRIPTOR> descriptor =
        testing_support::descriptorFromSddl(GetParam().sddl);
    // A failed conversion ends the case here, so it shows up with its SDDL text and error code and
    // not as a wrong list of writers.
    ASSERT_TRUE(descriptor) << GetParam().sddl << " " << GetLastError();

    EXPECT_EQ(Velkarn::untrustedWriters(descriptor.get()), GetParam().writers);
}

// Each right that lets an account change the object, granted alone.
std::vector<DaclCase> rightCases()
{
    const struct {
        const char* name;
        const char* right;
    } rights[] = {{"WriteData", "0x2"},   {"AppendData", "0x4"},  {"DeleteChild", "0x40"},
                  {"Delete", "SD"},       {"WriteDac", "WD"},     {"WriteOwner", "WO"},
                  {"GenericWrite", "GW"}, {"GenericAll", "GA"},   {"FileAll", "FA"},
                  {"Modify", "0x1301bf"}};
    std::vector<DaclCase> cases;
    // For WriteData this builds "D:(A;;0x2;;;S-1-5-21-1-2-3-1001)". The string names no owner, so
    // the right under test is the only reason to report the account.
    for (const auto& right : rights)
        cases.push_back({right.name, "D:(A;;" + std::string(right.right) + ";;;" + user + ")", {user}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EachChangeRight, UntrustedWriters, ::testing::ValuesIn(rightCases()),
                         testing_support::CaseName());

// 0x1200a9 contains none of the change bits 0x2, 0x4 and 0x40, so it makes no writer, while
// 0x1301bf contains 0x2, 0x4 and DELETE (0x10000). CREATOR OWNER (CO) holds GA in programFiles and
// still must not be reported. In SeveralAccountsInDaclOrderEachOnce, WD is listed at its FW entry,
// then the user, and WD's later FA entry adds nothing. An entry for S-1-3-4 (OWNER RIGHTS)
// replaces the owner's implied right to change the DACL, so the owner is named only if that entry
// grants a change right.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, UntrustedWriters,
    ::testing::Values(
        DaclCase{"AdministratorOnlyProgramFiles", programFiles, {}},
        DaclCase{"ReadAndExecuteForEveryone", "D:(A;;FA;;;SY)(A;;0x1200a9;;;WD)", {}},
        DaclCase{"FolderDirectlyUnderDriveRoot",
                 "D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;ID;0x1301bf;;;AU)"
                 "(A;OICIIOID;SDGXGWGR;;;AU)",
                 {authenticatedUsers}},
        DaclCase{"UsersMayCreateFiles", "D:(A;;FA;;;BA)(A;CI;0x6;;;BU)", {users}},
        DaclCase{"SeveralAccountsInDaclOrderEachOnce",
                 "D:(A;;FA;;;SY)(A;;FW;;;WD)(A;;0x2;;;" + user + ")(A;;FA;;;WD)",
                 {"S-1-1-0", user}},
        DaclCase{"InheritOnlyEntriesDoNotApplyToTheObject", "D:(A;OICIIO;FA;;;" + user + ")", {}},
        DaclCase{"DenyEntriesGrantNothing", "D:(D;;FA;;;" + user + ")", {}},
        DaclCase{"WhatWineMakesUpFromTheUnixMode",
                 "D:(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-0-0-0-1000)(A;OICI;0x1200a9;;;WD)",
                 {"S-1-5-21-0-0-0-1000"}},
        DaclCase{"NoDaclGrantsEveryoneEverything", "O:BA", {"S-1-1-0"}},
        DaclCase{"EmptyDaclGrantsNothing", "D:", {}},
        // The owner may change the DACL whatever the DACL says.
        DaclCase{"UntrustedOwner", "O:" + user + "D:(A;;FA;;;SY)(A;;0x1200a9;;;WD)", {user}},
        DaclCase{"TrustedOwner", "O:BAD:(A;;FA;;;SY)", {}},
        DaclCase{"OwnerAfterTheDaclsAccountsEachOnce",
                 "O:" + user + "D:(A;;FA;;;" + user + ")(A;;FA;;;BU)",
                 {user, users}},
        DaclCase{"OwnerRightsWithoutChangeRightsLeaveTheOwnerOut",
                 "O:" + user + "D:(A;;FA;;;SY)(A;;0x1200a9;;;S-1-3-4)",
                 {}},
        DaclCase{"OwnerRightsWithChangeRightsNameTheOwner",
                 "O:" + user + "D:(A;;FA;;;SY)(A;;FA;;;S-1-3-4)",
                 {user}}),
    testing_support::CaseName());

// Built by hand: Wine's SDDL parser makes an empty DACL of "D:NO_ACCESS_CONTROL".
TEST(UntrustedWritersOfANullDacl, AreEveryone)
{
    SECURITY_DESCRIPTOR descriptor = {};
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    // Present (TRUE) with a null pointer makes a null DACL, which grants everyone full access, the
    // opposite of a present but empty one.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));

    EXPECT_EQ(Velkarn::untrustedWriters(&descriptor), std::vector<std::string>{"S-1-1-0"});
}

}  // namespace
