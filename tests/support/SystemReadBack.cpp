/*
 * Reads back from Windows what a program or its installation left there, so that tests can compare
 * it with what they expect: service settings, processes, version strings, the account and registry
 * values. The functions hold no shared state and can be called in any order. Failure shows in the
 * result, as false, an empty text or list, or, for the account name, a text in angle brackets with
 * the error code.
 */
#include "SystemReadBack.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <cctype>
#include <vector>

#include "ServiceFixture.h"
#include "common/UniqueResource.h"

namespace testing_support {

namespace {

// Building a std::string from a null pointer is undefined, so an absent string becomes an empty
// one.
std::string textOrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

std::string lowerCase(std::string text)
{
    // tolower accepts only unsigned char values and EOF; a negative char passed directly would be
    // undefined.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// After false, config may be partly filled: the main settings are stored before the description is
// read.
bool queryServiceConfig(const std::string& name, ServiceConfig& config)
{
    const OpenedService service(name, SERVICE_QUERY_CONFIG);
    if (!service)
        return false;
    DWORD needed = 0;
    // This call has no buffer and is meant to fail; it only reports the size. That size covers the
    // strings too, which lie in the same buffer behind the structure.
    QueryServiceConfigA(service.get(), nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    auto* query = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    // The size stays 0 when the first call failed for another reason than the missing buffer.
    if (needed == 0 || !QueryServiceConfigA(service.get(), query, needed, &needed))
        return false;
    config.serviceType = query->dwServiceType;
    config.startType = query->dwStartType;
    config.errorControl = query->dwErrorControl;
    config.binaryPath = textOrEmpty(query->lpBinaryPathName);
    config.loadOrderGroup = textOrEmpty(query->lpLoadOrderGroup);
    // The system gives a list of names, each ended by a null. Only the first is kept, which is
    // enough to tell an empty list from a filled one.
    config.dependencies = textOrEmpty(query->lpDependencies);
    config.startName = textOrEmpty(query->lpServiceStartName);
    config.displayName = textOrEmpty(query->lpDisplayName);

    // Cleared so that the size of the first query cannot pass for that of the description.
    needed = 0;
    QueryServiceConfig2A(service.get(), SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
    std::vector<BYTE> descriptionBuffer(needed);
    auto* description = reinterpret_cast<SERVICE_DESCRIPTIONA*>(descriptionBuffer.data());
    if (needed == 0 || !QueryServiceConfig2A(service.get(), SERVICE_CONFIG_DESCRIPTION,
                                             descriptionBuffer.data(), needed, &needed))
        return false;
    config.description = textOrEmpty(description->lpDescription);
    return true;
}

void expectRegisteredAsInstalled(const ServiceConfig& config, const std::string& imagePath,
                                 const std::string& description)
{
    // The casts give both sides the same unsigned type for the comparison.
    EXPECT_EQ(config.serviceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config.startType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(config.errorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    EXPECT_EQ(config.binaryPath, imagePath);
    EXPECT_EQ(config.loadOrderGroup, "");
    EXPECT_EQ(config.dependencies, "");
    // The account a service gets when it is created without naming one.
    EXPECT_EQ(config.startName, "LocalSystem");
    EXPECT_EQ(config.displayName, serviceName);
    EXPECT_EQ(config.description, description);
}

bool runningUnderWine()
{
    // Wine's ntdll exports this function and that of Windows does not.
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Gives an empty text where kernel32 lacks Wine's conversion function, as on Windows.
std::string unixPath(const std::string& path)
{
    using UnixFileName = char*(CDECL*)(LPCWSTR);
    const auto convert = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    // Widens character by character, which suits ASCII paths.
    std::wstring wide(path.begin(), path.end());
    char* converted = convert != nullptr ? convert(wide.c_str()) : nullptr;
    const std::string text = converted != nullptr ? converted : "";
    // Wine allocates the name on the process heap and leaves freeing it to the caller, so the text
    // is copied first.
    HeapFree(GetProcessHeap(), 0, converted);
    return text;
}

std::string processImagePath(DWORD pid)
{
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    char path[MAX_PATH] = {};
    // Holds the buffer's capacity on the way in and the path's length without its null on the way
    // out.
    DWORD size = MAX_PATH;
    const bool ok = process && QueryFullProcessImageNameA(process.get(), 0, path, &size) != FALSE;
    return ok ? std::string(path, size) : "";
}

std::vector<DWORD> processesNamed(const std::string& exeName)
{
    std::vector<DWORD> pids;
    // A failed snapshot is INVALID_HANDLE_VALUE, not null, as with CreateFileA.
    const UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return pids;
    PROCESSENTRY32 entry = {};
    // Process32First fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    // The names are compared without regard to case and hold no folder, so copies of a program in
    // different folders all count.
    for (BOOL more = Process32First(snapshot.get(), &entry); more;
         more = Process32Next(snapshot.get(), &entry))
        if (lowerCase(entry.szExeFile) == lowerCase(exeName))
            pids.push_back(entry.th32ProcessID);
    return pids;
}

std::string fileVersionString(const std::string& path, const std::string& key)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size == 0)
        return "";
    std::vector<BYTE> info(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, info.data()))
        return "";
    void* value = nullptr;
    UINT length = 0;
    // The middle part names a language and code page in hex; strings stored under another pair are
    // not found.
    const std::string query = "\\StringFileInfo\\040904B0\\" + key;
    if (!VerQueryValueA(info.data(), query.c_str(), &value, &length) || length == 0)
        return "";
    // The value points into the info buffer, so it has to be copied before that buffer goes.
    return std::string(static_cast<const char*>(value));
}

std::string ownAccountName()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return "<no token: " + std::to_string(GetLastError()) + ">";
    // Takes over the token so that every return from here on closes it.
    const UniqueHandle owned(token);
    BYTE buffer[512] = {};
    DWORD size = 0;
    // The buffer receives the structure and, behind it, the SID it points to. A SID takes at most
    // 68 bytes, so 512 are enough.
    if (!GetTokenInformation(owned.get(), TokenUser, buffer, sizeof buffer, &size))
        return "<no user: " + std::to_string(GetLastError()) + ">";
    char name[256] = {};
    char domain[256] = {};
    DWORD nameSize = sizeof name;
    DWORD domainSize = sizeof domain;
    SID_NAME_USE use = SidTypeUnknown;
    if (!LookupAccountSidA(nullptr, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, name, &nameSize, domain,
                           &domainSize, &use))
        return "<no name: " + std::to_string(GetLastError()) + ">";
    return std::string(domain) + "\\" + name;
}

RegistryValue readMachineValue(const std::string& keyPath, const std::string& name)
{
    RegistryValue value;
    UniqueRegistryKey key;
    // Asks for the 64-bit view, so a 32-bit test reads the same key as a 64-bit one.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) !=
        ERROR_SUCCESS)
        return value;
    DWORD size = 0;
    if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS)
        return value;
    // Registry strings may be stored without their null. The extra zero byte ends the text in any
    // case.
    std::vector<BYTE> data(size + 1);
    if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &value.type, data.data(), &size) != ERROR_SUCCESS)
        return value;
    // Set for a value of any type, even one whose data is copied to neither number nor text below.
    value.present = true;
    // The size check keeps a malformed DWORD value from being read as a number.
    if (value.type == REG_DWORD && size == sizeof value.number)
        value.number = *reinterpret_cast<const DWORD*>(data.data());
    else if (value.type == REG_SZ || value.type == REG_EXPAND_SZ)
        value.text = reinterpret_cast<const char*>(data.data());
    return value;
}

bool machineKeyExists(const std::string& keyPath)
{
    UniqueRegistryKey key;
    // A key that exists but may not be opened for reading counts as absent.
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) ==
           ERROR_SUCCESS;
}

}  // namespace testing_support
