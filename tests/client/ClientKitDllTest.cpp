// The kit's DLL as a launcher loads it: its version resource and its
// velkarn_version agree with the project's version.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "velkarn_client.h"

namespace {

// The resource holds the version twice, as numbers and as text. The text is compared with the
// project's version and the numbers with velkarn_version, so neither can change alone unnoticed.
TEST(ClientKitDll, VersionResourceIsTheKitsVersion)
{
    const std::string dll = testing_support::testDirectory() + "velkarn_client.dll";
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(dll.c_str(), &handle);
    ASSERT_NE(size, 0u) << GetLastError();
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(dll.c_str(), 0, size, info.data())) << GetLastError();
    // The pointers VerQueryValueA hands out lead into info, which must stay alive and unresized
    // while they are used.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    char* fileVersion = nullptr;
    // 040904B0 names the string block for language 0409 (US English) and code page 04B0 (1200,
    // Unicode).
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904B0\\FileVersion",
                               reinterpret_cast<void**>(&fileVersion), &length));

    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_STREQ(fileVersion, PROJECT_VERSION_TEXT);
    // The high word of dwFileVersionLS is the third part of the version; the fourth, in its low
    // word, is not compared.
    EXPECT_EQ(velkarn_version(), VELKARN_MAKE_VERSION(HIWORD(fixed->dwFileVersionMS),
                                                      LOWORD(fixed->dwFileVersionMS),
                                                      HIWORD(fixed->dwFileVersionLS)));
}

}  // namespace
