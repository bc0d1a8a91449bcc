#include "InstallLocationCheck.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>

#include "VelkarnModule.h"
#include "common/AccountNames.h"
#include "common/EventLog.h"
#include "common/SidText.h"
#include "common/UniqueResource.h"
#include "n3n/EdgeCommandLine.h"

namespace Velkarn {

namespace {

const char* const everyoneSid = "S-1-1-0";
// Entries for this SID grant the owner, whoever it is, instead of its usual rights.
const char* const ownerRightsSid = "S-1-3-4";
const char* const trustedSids[] = {
    "S-1-5-18",      // LocalSystem
    "S-1-5-32-544",  // Administrators
    "S-1-5-80-956008885-3425450896-3876834423-2237461456-2253117364",  // TrustedInstaller
    "S-1-3-0",       // CREATOR OWNER
};

const char* const writableWarning = "Others may change what this service runs as LocalSystem: ";
const char* const unreadableWarning = "Cannot read who may change ";

bool trusted(const std::string& sid)
{
    for (const char* known : trustedSids)
        if (sid == known)
            return true;
    return false;
}

// "DOMAIN\name (S-1-...)" when the account has a name, otherwise the SID alone.
std::string accountText(const std::string& sidString)
{
    std::string name;
    DWORD error = 0;
    return accountNames().nameOf(sidString, accountLookupBoundMs, name, error)
               ? name + " (" + sidString + ")"
               : sidString;
}

void checkObject(const std::string& path)
{
    UniqueLocalMemory<PSECURITY_DESCRIPTOR> descriptor;
    const DWORD error = GetNamedSecurityInfoA(
        path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        nullptr, nullptr, nullptr, nullptr, descriptor.put());
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return;  // nothing there to change; its folder is checked as well
    if (error != ERROR_SUCCESS) {
        LOG_WARN(unreadableWarning + path + ". Error: " + errorCodeText(error));
        return;
    }
    for (const std::string& sid : untrustedWriters(descriptor.get())) {
        const std::string account = accountText(sid);
        LOG_WARN(writableWarning + path + " can be changed by " + account);
        // Reaches the Event Log only from the service, which opens the source.
        reportEvent(EVENTLOG_WARNING_TYPE, VELKARN_EVENT_INSTALL_LOCATION_WRITABLE, {path, account});
    }
}

}  // namespace

const ACCESS_MASK changeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE |
                                 WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

std::vector<std::string> untrustedWriters(PSECURITY_DESCRIPTOR descriptor)
{
    std::vector<std::string> writers;
    const auto add = [&writers](const std::string& sid) {
        if (!trusted(sid) && std::find(writers.begin(), writers.end(), sid) == writers.end())
            writers.push_back(sid);
    };
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr)
        return {everyoneSid};
    // The owner may always change the DACL, unless OWNER RIGHTS entries say
    // what the owner may do instead.
    bool ownerRightsListed = false;
    bool ownerRightsChange = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            continue;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        const std::string sid = sidString(&allowed->SidStart);
        const bool changes = (allowed->Mask & changeRights) != 0;
        if (sid == ownerRightsSid) {
            ownerRightsListed = true;
            ownerRightsChange = ownerRightsChange || changes;
        } else if (changes) {
            add(sid);
        }
    }
    PSID owner = nullptr;
    if (GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner != nullptr &&
        (!ownerRightsListed || ownerRightsChange))
        add(sidString(owner));
    return writers;
}

void warnAboutWritableInstallLocation(const std::string& directory, const std::string& executablePath)
{
    // The folder with and without its trailing backslash name the same object;
    // the security functions want it without.
    std::string folder = directory;
    if (folder.size() > 3 && folder.back() == '\\')
        folder.pop_back();
    checkObject(folder);
    checkObject(directory + "bin");
    checkObject(executablePath);
    checkObject(directory + N3NHelper::edgeProgramRelativePath);
}

}  // namespace Velkarn
