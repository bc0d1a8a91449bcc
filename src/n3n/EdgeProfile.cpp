/*
 * Prepares the folder and settings file through which the edge gets its management port and
 * password, and the environment that points the edge at them. EdgeProfile::write goes through
 * descriptors, folders, settings file and environment block in that order, and the first failure
 * logs and returns false. The path in settingsPath_ records that a file may exist; removeSettings,
 * which the destructor also calls, deletes by it. removeLeftoverSettings serves the run whose
 * object never got that far, building the same path again from the program directory.
 */
#include "n3n/EdgeProfile.h"

#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include "common/UniqueResource.h"
#include "n3n/EdgeCommandLine.h"
#include "n3n/N3NModule.h"

namespace N3NHelper {

// D:P protects the DACL against entries from the parent folder; OICI hands the full access of
// SYSTEM (SY) and Administrators (BA) down to files and folders created inside.
const char* const edgeProfileFolderSddl = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
const char* const edgeSettingsFileSddl = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";

namespace {

const size_t passwordBytes = 24;
const wchar_t* const profileFolderName = L"edge-profile";
// The edge looks for <profile>\n3n\<session>.conf; the session is the word after "start".
const wchar_t* const settingsFolderName = L"n3n";
const wchar_t* const settingsFileName = L"tralvo.conf";

// Creates the folder with the descriptor, or gives an existing one the descriptor.
bool createPrivateFolder(const std::wstring& path, PSECURITY_DESCRIPTOR descriptor)
{
    // A new folder gets the descriptor as it is created, so there is no moment at which it exists
    // with the parent's wider access.
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    if (CreateDirectoryW(path.c_str(), &attributes))
        return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
        return false;
    // The PROTECTED flag is needed beside the DACL itself: it cuts off inheritance, which the bare
    // DACL pointer cannot express. Owner and group stay as they are.
    const DWORD result =
        SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
    // SetNamedSecurityInfoW returns its error code instead of setting the last error; copying it
    // lets the caller find both kinds of failure in one place.
    SetLastError(result);
    return result == ERROR_SUCCESS;
}

bool descriptorFrom(const char* sddl, UniqueLocalMemory<PSECURITY_DESCRIPTOR>& descriptor)
{
    return ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                                descriptor.put(), nullptr) != FALSE;
}

}  // namespace

std::string newManagementPassword()
{
    unsigned char random[passwordBytes] = {};
    const NTSTATUS status =
        BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // BCryptGenRandom reports an NTSTATUS and sets no last error, so a general code stands in for
    // it.
    if (status != 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return std::string();
    }
    static const char hexDigits[] = "0123456789abcdef";
    std::string password;
    for (unsigned char byte : random) {
        // High half first: the byte 0x3A gives '3' (0x3A >> 4 = 3), then 'a' (0x3A & 15 = 10), so
        // 24 bytes make 48 digits.
        password += hexDigits[byte >> 4];
        password += hexDigits[byte & 15];
    }
    // A plain memset of a buffer that is about to go could be optimised away; this call is not.
    SecureZeroMemory(random, sizeof random);
    return password;
}

std::string edgeSettingsText(USHORT port, const std::string& password)
{
    return "[management]\r\nport=" + std::to_string(port) + "\r\npassword=" + password + "\r\n";
}

std::wstring edgeSettingsPath(const std::wstring& programDirectory)
{
    // With "C:\App\" the result is "C:\App\edge-profile\n3n\tralvo.conf".
    return programDirectory + profileFolderName + L"\\" + settingsFolderName + L"\\" +
           settingsFileName;
}

const char* const leftoverSettingsRemovedMessage =
    "Removed the edge's settings file that an earlier run of the service left behind";

void removeLeftoverSettings()
{
    // A directory that does not convert names no file an edge was given.
    std::wstring programDirectory;
    if (!ansiToUtf16(programLocation.programDirectory, programDirectory))
        return;
    // A missing file or folder means that nothing was left behind, so that outcome is not logged.
    if (DeleteFileW(edgeSettingsPath(programDirectory).c_str()))
        LOG_INFO(leftoverSettingsRemovedMessage);
    else if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND)
        LOG_FAILED_CALL("Failed to remove the edge's settings file that an earlier run left behind. Error: ");
}

std::vector<wchar_t> environmentWithProfile(const wchar_t* block, const std::wstring& profileFolder)
{
    static const wchar_t profileName[] = L"USERPROFILE=";
    // The count leaves out the closing null but keeps the '=': 12 characters. A variable such as
    // USERPROFILEX therefore does not match and is kept.
    const size_t nameLength = sizeof profileName / sizeof profileName[0] - 1;
    std::vector<wchar_t> environment;
    // The block is a run of null-terminated strings closed by an empty one. A null block yields
    // just the new entry.
    for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0';
         entry += wcslen(entry) + 1) {
        // Compared without regard to case, as Windows treats variable names.
        if (_wcsnicmp(entry, profileName, nameLength) == 0)
            continue;
        environment.insert(environment.end(), entry, entry + wcslen(entry) + 1);
    }
    const std::wstring profile = profileName + profileFolder;
    environment.insert(environment.end(), profile.begin(), profile.end());
    // The first null ends the entry, the second ends the block.
    environment.push_back(L'\0');
    environment.push_back(L'\0');
    return environment;
}

bool EdgeProfile::write(const std::wstring& programDirectory, USHORT port,
                        const std::string& password)
{
    UniqueLocalMemory<PSECURITY_DESCRIPTOR> folderDescriptor;
    UniqueLocalMemory<PSECURITY_DESCRIPTOR> fileDescriptor;
    if (!descriptorFrom(edgeProfileFolderSddl, folderDescriptor) ||
        !descriptorFrom(edgeSettingsFileSddl, fileDescriptor)) {
        LOG_FAILED_CALL("Failed to build the edge profile's security. Error: ");
        return false;
    }
    const std::wstring profileFolder = programDirectory + profileFolderName;
    const std::wstring settingsFolder = profileFolder + L"\\" + settingsFolderName;
    if (!createPrivateFolder(profileFolder, folderDescriptor.get()) ||
        !createPrivateFolder(settingsFolder, folderDescriptor.get())) {
        LOG_FAILED_CALL("Failed to prepare the edge's profile folder. Error: ");
        return false;
    }
    // Set before the file is created, so that after a failed write or a failed environment step
    // removeSettings still finds the file. Only a failed creation clears it again.
    settingsPath_ = edgeSettingsPath(programDirectory);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, fileDescriptor.get(), FALSE};
    const UniqueFileHandle file(CreateFileW(settingsPath_.c_str(), GENERIC_WRITE, 0, &attributes,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        settingsPath_.clear();
        LOG_FAILED_CALL("Failed to write the edge's settings. Error: ");
        return false;
    }
    std::string text = edgeSettingsText(port, password);
    DWORD written = 0;
    const BOOL wrote =
        WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    // The text holds the password, so it is wiped before the result is examined, on success and
    // failure alike.
    SecureZeroMemory(&text[0], text.size());
    if (!wrote || written != text.size()) {
        LOG_FAILED_CALL("Failed to write the edge's settings. Error: ");
        return false;
    }

    const UniqueResource<EnvironmentTraits> block(GetEnvironmentStringsW());
    if (!block) {
        LOG_FAILED_CALL("GetEnvironmentStrings failed: ");
        return false;
    }
    environment_ = environmentWithProfile(block.get(), profileFolder);
    return true;
}

void EdgeProfile::removeSettings()
{
    if (settingsPath_.empty())
        return;
    // A clean-up: the reason for a failure stays the last error.
    const DWORD lastError = GetLastError();
    DeleteFileW(settingsPath_.c_str());
    // Emptied so that a later call, such as the destructor's, does nothing.
    settingsPath_.clear();
    SetLastError(lastError);
}

}  // namespace N3NHelper
