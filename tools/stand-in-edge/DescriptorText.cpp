/*
 * Reads a path's owner and DACL from Windows and turns them into SDDL text, returning a failure of
 * either step as text in the same string.
 */
#include "DescriptorText.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

namespace stand_in {

std::string ownerAndDaclSddl(const std::wstring& path)
{
    const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, parts, nullptr,
                                               nullptr, nullptr, nullptr, &descriptor);
    if (result != ERROR_SUCCESS)
        return "error " + std::to_string(result);
    char* text = nullptr;
    std::string sddl;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, parts,
                                                             &text, nullptr))
        sddl = text;
    else
        sddl = "error " + std::to_string(GetLastError());
    // Both buffers were allocated by the system for the caller to free. After a failed conversion
    // text is still null, which LocalFree accepts.
    LocalFree(text);
    LocalFree(descriptor);
    return sddl;
}

}  // namespace stand_in
