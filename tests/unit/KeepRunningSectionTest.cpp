#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "CaseName.h"
#include "TestSupport.h"
#include "n3n/KeepRunningSection.h"

namespace {

using N3NHelper::keepRunningPageWritable;
using N3NHelper::sectionOwnerTrusted;
using testing_support::descriptorFromSddl;

// The owner rule on descriptors built here. End to end a section always gets an
// owner (the creator's default, or the one it names), so a descriptor without
// one, which the rule accepts, is shown only here; a foreign owner is also shown
// end to end by the edge control tests (Wine keeps the owner that a process
// names, since every process there shares one token).
struct OwnerCase {
    const char* name;
    const char* sddl;
    bool trusted;
};

class SectionOwner : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(SectionOwner, OnlyTheEdgesAccountsOrNoReportedOwnerAreTrusted)
{
    const UniqueLocalMemory<PSECURITY_DESCRIPTOR> descriptor = descriptorFromSddl(GetParam().sddl);
    ASSERT_TRUE(descriptor) << GetLastError();
    EXPECT_EQ(sectionOwnerTrusted(descriptor.get()), GetParam().trusted);
}

INSTANTIATE_TEST_SUITE_P(
    Owners, SectionOwner,
    ::testing::Values(OwnerCase{"LocalSystem", "O:SYD:(A;;GA;;;SY)", true},
                      OwnerCase{"Administrators", "O:BAD:(A;;GA;;;SY)", true},
                      OwnerCase{"LocalService", "O:LSD:(A;;GA;;;WD)", false},
                      OwnerCase{"NetworkService", "O:NSD:(A;;GA;;;WD)", false},
                      OwnerCase{"UserAccount", "O:S-1-5-21-1004336348-1177238915-682003330-1001D:(A;;GA;;;WD)",
                                false},
                      OwnerCase{"AuthenticatedUsers", "O:AUD:(A;;GA;;;WD)", false},
                      OwnerCase{"NoOwner", "D:(A;;GA;;;SY)", true}),
    testing_support::CaseName());

TEST(SectionOwner, NoDescriptorIsNotTrusted)
{
    EXPECT_FALSE(sectionOwnerTrusted(nullptr));
}

struct PageCase {
    const char* name;
    DWORD state;
    DWORD protect;
    bool writable;
};

class KeepRunningPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(KeepRunningPage, OnlyACommittedWritablePageCanTakeTheStopValue)
{
    MEMORY_BASIC_INFORMATION page = {};
    page.State = GetParam().state;
    page.Protect = GetParam().protect;
    EXPECT_EQ(keepRunningPageWritable(page), GetParam().writable);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, KeepRunningPage,
    ::testing::Values(PageCase{"CommittedReadWrite", MEM_COMMIT, PAGE_READWRITE, true},
                      PageCase{"CommittedExecuteReadWrite", MEM_COMMIT, PAGE_EXECUTE_READWRITE, true},
                      PageCase{"Reserved", MEM_RESERVE, 0, false},
                      PageCase{"ReservedReadWriteAllocation", MEM_RESERVE, PAGE_READWRITE, false},
                      PageCase{"Free", MEM_FREE, PAGE_NOACCESS, false},
                      PageCase{"ReadOnly", MEM_COMMIT, PAGE_READONLY, false},
                      PageCase{"CopyOnWrite", MEM_COMMIT, PAGE_WRITECOPY, false},
                      PageCase{"Guard", MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD, false},
                      PageCase{"NoAccess", MEM_COMMIT, PAGE_NOACCESS, false}),
    testing_support::CaseName());

// The same rule on what VirtualQuery reports for real pages of this process.
TEST(KeepRunningPage, ReservedPageIsRefusedUntilCommitted)
{
    void* reserved = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(reserved, nullptr) << GetLastError();
    MEMORY_BASIC_INFORMATION page = {};
    ASSERT_EQ(VirtualQuery(reserved, &page, sizeof page), sizeof page);
    EXPECT_FALSE(keepRunningPageWritable(page));

    ASSERT_NE(VirtualAlloc(reserved, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr) << GetLastError();
    ASSERT_EQ(VirtualQuery(reserved, &page, sizeof page), sizeof page);
    EXPECT_TRUE(keepRunningPageWritable(page));
    VirtualFree(reserved, 0, MEM_RELEASE);
}

}  // namespace
