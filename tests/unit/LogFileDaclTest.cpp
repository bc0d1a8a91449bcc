/*
 * Checks hasLogFileDacl, which accepts a DACL only if it is protected and holds exactly two plain
 * full-control allow entries, one for SYSTEM and one for Administrators, in either order. SDDL
 * cases cover the near misses and a null DACL is built by hand. The last test passes the
 * descriptor from logFileSecurityDescriptor through the same check, so the two cannot drift apart
 * unnoticed.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "CaseName.h"
#include "TestSupport.h"
#include "common/LogFileSecurity.h"

namespace {

struct DaclCase {
    const char* name;
    const char* sddl;
    bool logFileDacl;
};

class LogFileDacl : public ::testing::TestWithParam<DaclCase> {};

TEST_P(LogFileDacl, IsOnlyTheProtectedFullControlOfSystemAndAdministrators)
{
    const UniqueLocalMemory<PSECURITY_DESCRIPTOR> descriptor =
        testing_support::descriptorFromSddl(GetParam().sddl);
    ASSERT_TRUE(descriptor) << GetParam().sddl << " " << GetLastError();
    EXPECT_EQ(hasLogFileDacl(descriptor.get()), GetParam().logFileDacl);
}

// SystemTwice has the right number of entries with the right access, so a check that only counted
// them would pass it; both accounts must be found. GA must count as full control as it stands,
// because the conversion from SDDL does not map it to the file rights of FA.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogFileDacl,
    ::testing::Values(
        DaclCase{"TheLogFilesOwn", "D:P(A;;FA;;;SY)(A;;FA;;;BA)", true},
        DaclCase{"InTheOtherOrder", "D:P(A;;FA;;;BA)(A;;FA;;;SY)", true},
        DaclCase{"GenericAllUnmapped", "D:P(A;;GA;;;SY)(A;;GA;;;BA)", true},
        DaclCase{"NotProtected", "D:(A;;FA;;;SY)(A;;FA;;;BA)", false},
        DaclCase{"UsersMayRead", "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;BU)", false},
        DaclCase{"EveryoneMayRead", "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;WD)", false},
        DaclCase{"AnotherUserInsteadOfAdministrators", "D:P(A;;FA;;;SY)(A;;FA;;;S-1-5-21-1-2-3-1001)", false},
        DaclCase{"SystemTwice", "D:P(A;;FA;;;SY)(A;;FA;;;SY)", false},
        DaclCase{"SystemAlone", "D:P(A;;FA;;;SY)", false},
        DaclCase{"LessThanFullControl", "D:P(A;;FA;;;SY)(A;;FR;;;BA)", false},
        DaclCase{"InheritedEntries", "D:P(A;ID;FA;;;SY)(A;ID;FA;;;BA)", false},
        DaclCase{"InheritableEntries", "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
        DaclCase{"ADenyEntry", "D:P(A;;FA;;;SY)(D;;FA;;;BA)", false},
        DaclCase{"Empty", "D:P", false},
        DaclCase{"NoDacl", "O:BA", false}),
    testing_support::CaseName());

TEST(LogFileDacl, ANullDaclGrantsEveryoneEverything)
{
    // Built by hand: Wine's SDDL parser makes "D:NO_ACCESS_CONTROL" an empty DACL.
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    // Without the protected flag the descriptor would be refused for the same reason as
    // NotProtected, and the null DACL would go untested.
    ASSERT_TRUE(SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
    EXPECT_FALSE(hasLogFileDacl(&descriptor));
}

TEST(LogFileDacl, IsWhatTheLoggerCreatesFilesWith)
{
    ASSERT_NE(logFileSecurityDescriptor(), nullptr) << GetLastError();
    EXPECT_TRUE(hasLogFileDacl(logFileSecurityDescriptor()));
}

}  // namespace
