/*
 * Inspects the built TralvoVelkarn.exe without running it, along three paths. Resource tests map
 * the exe as a data file and check its manifest and event message texts; image tests parse the raw
 * file bytes to check the headers and the imported DLLs; version tests query the version resource
 * through the Windows version functions. The byte parser works in steps: headers locate the
 * section table, sections turn a virtual address into a file offset, and the import walk needs
 * both. Its failures come back as false or empty values, so tests check for those before judging
 * the content.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "CaseName.h"
#include "SystemReadBack.h"
#include "TestSupport.h"
#include "common/EventLog.h"

using namespace testing_support;

namespace {

std::string exePath()
{
    return testDirectory() + "TralvoVelkarn.exe";
}

// The counter's address travels through the LONG_PTR argument. Returning TRUE keeps the
// enumeration going; FALSE would end it after the first hit, and a count of 1 would then prove
// nothing.
BOOL CALLBACK countName(HMODULE, LPCSTR, LPSTR, LONG_PTR count)
{
    ++*reinterpret_cast<int*>(count);
    return TRUE;
}

BOOL CALLBACK countLanguage(HMODULE, LPCSTR, LPCSTR, WORD, LONG_PTR count)
{
    ++*reinterpret_cast<int*>(count);
    return TRUE;
}

// The exe mapped as data, so that its resources can be read without running it.
class ExeResources : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion here skips the test body, so tests can use the handle unchecked.
        // TearDown still runs in that case, which is why it tests for null.
        module = LoadLibraryExA(exePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, nullptr) << GetLastError();
    }
    void TearDown() override
    {
        if (module != nullptr)
            FreeLibrary(module);
    }

    // Returns a copy, so the text does not depend on the mapping. An empty string stands for a
    // missing or unloadable resource.
    std::string manifestText() const
    {
        HRSRC resource = FindResourceExA(module, RT_MANIFEST, MAKEINTRESOURCEA(1),
                                         MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
        if (resource == nullptr)
            return "";
        HGLOBAL loaded = LoadResource(module, resource);
        const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
        if (bytes == nullptr)
            return "";
        // The length has to come from SizeofResource, because resource data carries no terminating
        // zero.
        return std::string(static_cast<const char*>(bytes), SizeofResource(module, resource));
    }

    HMODULE module = nullptr;
};

using ManifestResource = ExeResources;

// The three checks build on each other: one manifest name in total, one language under id 1, and a
// readable text for id 1 in US English. Together they leave no room for a second manifest under
// another id or language.
TEST_F(ManifestResource, IsTheOnlyManifestWithIdOneInUsEnglish)
{
    int names = 0;
    EnumResourceNamesA(module, RT_MANIFEST, countName, reinterpret_cast<LONG_PTR>(&names));
    EXPECT_EQ(names, 1);
    int languages = 0;
    EnumResourceLanguagesA(module, RT_MANIFEST, MAKEINTRESOURCEA(1), countLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    EXPECT_EQ(languages, 1);
    EXPECT_FALSE(manifestText().empty());
}

TEST_F(ManifestResource, RequestsAdministratorRightsAndNothingElse)
{
    const std::string text = manifestText();
    ASSERT_FALSE(text.empty());

    // Captures everything between the element name and its closing slash, across line breaks too,
    // so the order of the attributes does not matter.
    const std::regex levelElement("<requestedExecutionLevel\\s+([^>]*)/>");
    std::smatch element;
    ASSERT_TRUE(std::regex_search(text, element, levelElement)) << text;
    const std::string attributes = element[1].str();
    // The leading group demands the start of the captured text or white space before the name, so
    // an attribute whose name merely ends in "level" does not match.
    EXPECT_TRUE(std::regex_search(attributes, std::regex("(^|\\s)level=\"requireAdministrator\"")))
        << attributes;
    EXPECT_TRUE(std::regex_search(attributes, std::regex("(^|\\s)uiAccess=\"false\"")))
        << attributes;
    // Searches again one character past the first occurrence. The regex match above guarantees
    // that there is a first one, so the inner find cannot return npos here.
    EXPECT_EQ(text.find("requestedExecutionLevel", text.find("requestedExecutionLevel") + 1),
              std::string::npos);
    EXPECT_NE(text.find("manifestVersion=\"1.0\""), std::string::npos);

    for (const char* absent : {"compatibility", "supportedOS", "dpiAware", "dpiAwareness",
                               "activeCodePage", "longPathAware"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

// Reads the exe's PE headers and import table from the file itself.
class PeImage {
public:
    explicit PeImage(const std::string& path) : bytes_(readFileBytes(path)) {}

    // Copies a structure out of the file bytes, or returns false and leaves the value untouched if
    // it would run past the end. The offset is compared first because the subtraction is unsigned
    // and would wrap. In a 100-byte file, a 4-byte read at 98 fails since only 2 bytes remain.
    template <typename T>
    bool read(size_t offset, T& value) const
    {
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T))
            return false;
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return true;
    }

    bool headers(IMAGE_NT_HEADERS64& nt, size_t& ntOffset) const
    {
        IMAGE_DOS_HEADER dos = {};
        if (!read(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE)
            return false;
        // A negative e_lfanew turns into a huge offset, which read() rejects.
        ntOffset = static_cast<size_t>(dos.e_lfanew);
        return read(ntOffset, nt) && nt.Signature == IMAGE_NT_SIGNATURE;
    }

    // File offset of a relative virtual address, through the section table.
    bool fileOffset(DWORD rva, size_t& offset) const
    {
        IMAGE_NT_HEADERS64 nt = {};
        size_t ntOffset = 0;
        if (!headers(nt, ntOffset))
            return false;
        // The section table follows the optional header, whose size is taken from the file and not
        // from the structure. With the NT headers at 128 and an optional header of 240 bytes, it
        // starts at 128 + 24 + 240 = 392.
        const size_t sections = ntOffset + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                                nt.FileHeader.SizeOfOptionalHeader;
        for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
            IMAGE_SECTION_HEADER section = {};
            if (!read(sections + i * sizeof section, section))
                return false;
            // The two sizes can differ, as raw data is padded to the file alignment while the
            // virtual size may include memory with no bytes in the file. The larger one decides
            // whether the address belongs to the section.
            const DWORD size = std::max(section.Misc.VirtualSize, section.SizeOfRawData);
            if (rva >= section.VirtualAddress && rva < section.VirtualAddress + size) {
                // For a section at virtual address 0x3000 with raw data at 0x1E00, address 0x3010
                // gives offset 0x1E10.
                offset = rva - section.VirtualAddress + section.PointerToRawData;
                return true;
            }
        }
        return false;
    }

    std::string textAt(DWORD rva) const
    {
        size_t offset = 0;
        if (!fileOffset(rva, offset) || offset >= bytes_.size())
            return "";
        // Reads up to the first zero byte. The string's own terminator ends the read if the file
        // has none after the offset.
        return std::string(bytes_.c_str() + offset);
    }

    // Names of the DLLs in the import table, in lower case.
    std::vector<std::string> importedDlls() const
    {
        std::vector<std::string> names;
        IMAGE_NT_HEADERS64 nt = {};
        size_t ntOffset = 0;
        if (!headers(nt, ntOffset))
            return names;
        const DWORD importsRva =
            nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
        size_t offset = 0;
        if (importsRva == 0 || !fileOffset(importsRva, offset))
            return names;
        // The table has no count: a descriptor without a name ends it, and so does the end of the
        // file. Only the start is translated to a file offset, as the descriptors lie one after
        // another.
        for (IMAGE_IMPORT_DESCRIPTOR entry = {}; read(offset, entry) && entry.Name != 0;
             offset += sizeof entry) {
            std::string name = textAt(entry.Name);
            // Import names may come in any case, and callers search for lower-case text. The
            // unsigned char parameter matters because std::tolower is undefined for negative
            // values.
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            names.push_back(name);
        }
        return names;
    }

private:
    std::string bytes_;
};

TEST(ExecutableImage, IsA64BitConsoleProgram)
{
    const PeImage image(exePath());
    IMAGE_NT_HEADERS64 nt = {};
    size_t ntOffset = 0;
    ASSERT_TRUE(image.headers(nt, ntOffset));
    EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    // The headers were read in the 64-bit layout, and this magic value confirms that the optional
    // header really has it.
    EXPECT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
}

TEST(ExecutableImage, ImportsNoCompilerRuntimeDlls)
{
    const std::vector<std::string> dlls = PeImage(exePath()).importedDlls();
    // An unreadable import table also gives an empty list, with which the loop below would pass
    // without checking anything.
    ASSERT_FALSE(dlls.empty());
    for (const std::string& dll : dlls) {
        EXPECT_EQ(dll.find("libstdc++"), std::string::npos) << dll;
        EXPECT_EQ(dll.find("libgcc"), std::string::npos) << dll;
        EXPECT_EQ(dll.find("libwinpthread"), std::string::npos) << dll;
    }
}

struct EventMessage {
    const char* name;
    DWORD id;
    size_t strings;  // how many the message inserts
};

// ExeResources is already a gtest Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class EventMessageTable : public ExeResources, public ::testing::WithParamInterface<EventMessage> {};

// What an event viewer shows for the event: the exe's own text for the id, in
// US English, with every string the id is given and no more.
TEST_P(EventMessageTable, HoldsTheTextOfEveryEventWithItsStrings)
{
    // One more string than the largest count in the table, so that a surplus insert shows up.
    // FormatMessage is not told the array's length, so a message must not refer to an insert
    // beyond the fourth.
    const char* const inserts[] = {"first-insert", "second-insert", "third-insert", "unused-insert"};
    UniqueLocalMemory<char*> text;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                           FORMAT_MESSAGE_ARGUMENT_ARRAY,
                       module, GetParam().id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                       reinterpret_cast<char*>(text.put()), 0,
                       reinterpret_cast<va_list*>(const_cast<char**>(inserts)));
    ASSERT_GT(length, 0u) << "no text for 0x" << std::hex << GetParam().id << ", error " << std::dec
                          << GetLastError();
    const std::string message(text.get(), length);
    // Checks both directions: for Connected, with 2 strings, the first and second must appear and
    // the third and fourth must not.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(message.find(inserts[i]) != std::string::npos, i < GetParam().strings) << inserts[i] << ": "
                                                                                          << message;
    EXPECT_EQ(message.find('%'), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Events, EventMessageTable,
    ::testing::Values(EventMessage{"ServiceStarted", VELKARN_EVENT_SERVICE_STARTED, 0},
                      EventMessage{"ServiceStopped", VELKARN_EVENT_SERVICE_STOPPED, 0},
                      EventMessage{"Connected", VELKARN_EVENT_CONNECTED, 2},
                      EventMessage{"ConnectFailed", VELKARN_EVENT_CONNECT_FAILED, 3},
                      EventMessage{"Disconnected", VELKARN_EVENT_DISCONNECTED, 2},
                      EventMessage{"DisconnectedWithoutEdge", VELKARN_EVENT_DISCONNECTED_WITHOUT_EDGE, 1},
                      EventMessage{"EdgeEnded", VELKARN_EVENT_EDGE_ENDED, 2},
                      EventMessage{"EdgeTerminated", VELKARN_EVENT_EDGE_TERMINATED, 1},
                      EventMessage{"InstallLocationWritable", VELKARN_EVENT_INSTALL_LOCATION_WRITABLE, 2},
                      EventMessage{"ErrorLine", VELKARN_EVENT_ERROR_LINE, 2},
                      EventMessage{"EventsLeftOut", VELKARN_EVENT_EVENTS_LEFT_OUT, 1}),
    testing_support::CaseName());

struct VersionField {
    const char* key;
    std::string value;
};

class VersionResource : public ::testing::TestWithParam<VersionField> {};

// Read back as Windows Explorer and inventory tools read it; the version is
// the project's, as the build configured it.
TEST_P(VersionResource, HoldsTheField)
{
    EXPECT_EQ(fileVersionString(exePath(), GetParam().key), GetParam().value);
}

// The key doubles as the test name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fields, VersionResource,
    ::testing::Values(VersionField{"FileVersion", PROJECT_VERSION_TEXT},
                      VersionField{"ProductVersion", PROJECT_VERSION_TEXT},
                      VersionField{"ProductName", "TralvoVelkarn"},
                      VersionField{"FileDescription", "TralvoVelkarn network service"},
                      VersionField{"LegalCopyright", "Copyright (C) 2026 the TralvoVelkarn developers"}),
    [](const ::testing::TestParamInfo<VersionField>& info) { return std::string(info.param.key); });

TEST(VersionResource, BinaryVersionMatchesTheText)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(exePath().c_str(), &handle);
    ASSERT_NE(size, 0u) << GetLastError();
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(exePath().c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    // Each 32-bit half packs two 16-bit numbers. Version 1.4.2 is stored as 0x00010004 and
    // 0x00020000, which gives "1.4.2" here and leaves the fourth number 0, as checked below. The
    // project's version text must therefore be three plain numbers.
    const std::string text = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                             std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                             std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(text, PROJECT_VERSION_TEXT);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), 0);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

}  // namespace
