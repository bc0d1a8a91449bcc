/*
 * Checks how the program's directory is cut from its executable path. deriveProgramDirectory is
 * tried on literal paths, and locateProgram on the running test executable. The directory keeps
 * its closing separator, so a file name can be appended directly.
 */
#include <gtest/gtest.h>

#include "common/ProgramLocation.h"

namespace {

struct DirectoryCase {
    const char* executablePath;
    const char* expectedDirectory;
};

class ProgramDirectory : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(ProgramDirectory, KeepsEverythingUpToTheLastSeparator)
{
    EXPECT_EQ(deriveProgramDirectory(GetParam().executablePath), GetParam().expectedDirectory);
}

// Slash and backslash both separate, and whichever comes last decides. Without either, a drive
// colon ends the directory: "C:service.exe" gives "C:", with no backslash added, since that would
// change a drive-relative path into the root. The two leading backslashes of a bare "\\server" are
// no place to cut, so it stays whole.
INSTANTIATE_TEST_SUITE_P(
    Paths, ProgramDirectory,
    ::testing::Values(DirectoryCase{"C:\\apps\\vpn\\service.exe", "C:\\apps\\vpn\\"},
                      DirectoryCase{"C:\\Program Files\\Tralvo\\TralvoVelkarn.exe",
                                    "C:\\Program Files\\Tralvo\\"},
                      DirectoryCase{"C:\\service.exe", "C:\\"},
                      DirectoryCase{"C:service.exe", "C:"},
                      DirectoryCase{"\\\\server\\share\\dir\\service.exe", "\\\\server\\share\\dir\\"},
                      DirectoryCase{"\\\\server", "\\\\server"},
                      DirectoryCase{"\\\\server\\service.exe", "\\\\server\\"},
                      DirectoryCase{"C:/apps/vpn/service.exe", "C:/apps/vpn/"},
                      DirectoryCase{"C:\\apps/vpn\\service.exe", "C:\\apps/vpn\\"},
                      DirectoryCase{"Z:\\tmp\\dir with space\\x.exe", "Z:\\tmp\\dir with space\\"},
                      DirectoryCase{"service.exe", ""},
                      DirectoryCase{"", ""},
                      DirectoryCase{"\\service.exe", "\\"},
                      DirectoryCase{"C:\\apps\\", "C:\\apps\\"}));

TEST(ProgramLocation, DirectoryIsALeadingPartOfTheRunningExecutablePath)
{
    const ProgramLocation location = locateProgram();
    const std::string path = location.executablePath;
    ASSERT_FALSE(path.empty());
    ASSERT_FALSE(location.programDirectory.empty());
    EXPECT_EQ(path.compare(0, location.programDirectory.size(), location.programDirectory), 0);
    EXPECT_EQ(location.programDirectory.back(), '\\');
    // Depends on the name the test executable is built under, so renaming that target means
    // changing this line.
    EXPECT_EQ(path.substr(location.programDirectory.size()), "unit_tests.exe");
}

}  // namespace
