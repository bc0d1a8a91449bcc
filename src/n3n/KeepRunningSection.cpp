#include "n3n/KeepRunningSection.h"

namespace N3NHelper {

bool sectionOwnerTrusted(PSECURITY_DESCRIPTOR descriptor)
{
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (descriptor == nullptr || !GetSecurityDescriptorOwner(descriptor, &owner, &defaulted))
        return false;
    if (owner == nullptr)
        return true;
    return IsValidSid(owner) &&
           (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
}

bool keepRunningPageWritable(const MEMORY_BASIC_INFORMATION& page)
{
    if (page.State != MEM_COMMIT || (page.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0)
        return false;
    const DWORD access = page.Protect & 0xFF;
    return access == PAGE_READWRITE || access == PAGE_EXECUTE_READWRITE;
}

}  // namespace N3NHelper
