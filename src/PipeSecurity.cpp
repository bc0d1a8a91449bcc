/*
 * Builds a pipe's security attributes inside the caller's structure, in dependency order: the
 * SIDs, the DACL that copies them, then the descriptor that points at the DACL.
 */
#include "PipeSecurity.h"

namespace Velkarn {

namespace {

bool makeSid(WELL_KNOWN_SID_TYPE type, BYTE* buffer)
{
    // In and out: the buffer's capacity on entry, the SID's length on return.
    DWORD size = SECURITY_MAX_SID_SIZE;
    return CreateWellKnownSid(type, nullptr, buffer, &size) != FALSE;
}

}  // namespace

bool buildPipeSecurity(PipeSecurity& security)
{
    if (!makeSid(WinLocalSystemSid, security.localSystemSid) ||
        !makeSid(WinBuiltinAdministratorsSid, security.administratorsSid) ||
        !makeSid(WinAuthenticatedUserSid, security.authenticatedUsersSid))
        return false;

    PACL dacl = reinterpret_cast<PACL>(security.dacl);
    // The three entries need 72 of the 512 bytes: an 8-byte header, then 20, 24 and 20.
    if (!InitializeAcl(dacl, sizeof security.dacl, ACL_REVISION))
        return false;
    if (!AddAccessAllowedAce(dacl, ACL_REVISION, GENERIC_ALL, security.localSystemSid) ||
        !AddAccessAllowedAce(dacl, ACL_REVISION, GENERIC_ALL, security.administratorsSid) ||
        !AddAccessAllowedAce(dacl, ACL_REVISION, authenticatedUsersPipeAccess,
                             security.authenticatedUsersSid))
        return false;

    if (!InitializeSecurityDescriptor(&security.descriptor, SECURITY_DESCRIPTOR_REVISION))
        return false;
    // Stores the pointer, not a copy, so the DACL must live as long as the descriptor.
    if (!SetSecurityDescriptorDacl(&security.descriptor, TRUE, dacl, FALSE))
        return false;
    // Keeps inheritable entries of a parent out of this DACL.
    if (!SetSecurityDescriptorControl(&security.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return false;

    security.attributes.nLength = sizeof security.attributes;
    security.attributes.lpSecurityDescriptor = &security.descriptor;
    security.attributes.bInheritHandle = FALSE;
    return true;
}

}  // namespace Velkarn
