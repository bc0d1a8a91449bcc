/*
 * Turns a binary security descriptor, or SDDL text, into plain values that tests can compare, with
 * each SID as text. The SDDL overload parses first and hands its result to the binary one. What is
 * returned owns its strings, so it outlives the descriptor it was read from.
 */
#include "DescriptorParts.h"

#include <vector>

#include "TestSupport.h"
#include "common/SidText.h"
#include "common/UniqueResource.h"

namespace testing_support {

const char* const systemSid = "S-1-5-18";
const char* const administratorsSid = "S-1-5-32-544";
const char* const usersSid = "S-1-5-32-545";
const char* const authenticatedUsersSid = "S-1-5-11";
const char* const everyoneSid = "S-1-1-0";

DescriptorParts descriptorParts(PSECURITY_DESCRIPTOR descriptor)
{
    DescriptorParts parts;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    PSID owner = nullptr;
    BOOL ownerDefaulted = FALSE;
    BOOL present = FALSE;
    BOOL daclDefaulted = FALSE;
    PACL dacl = nullptr;
    if (descriptor == nullptr || !GetSecurityDescriptorControl(descriptor, &control, &revision) ||
        !GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted) ||
        !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &daclDefaulted))
        return parts;
    parts.parsed = true;
    parts.owner = owner != nullptr ? sidString(owner) : std::string();
    parts.daclPresent = present != FALSE;
    parts.daclProtected = (control & SE_DACL_PROTECTED) != 0;
    // A null DACL leaves the entries empty, as a DACL without entries does; daclPresent is true
    // for both.
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            continue;
        // Allowed and denied entries share their layout up to the SID.
        const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        AccessEntry read;
        read.type = entry->Header.AceType;
        read.flags = entry->Header.AceFlags;
        read.mask = entry->Mask;
        // SidStart is the first DWORD of the SID stored inside the entry, so its address is the
        // SID's address.
        read.sid = sidString(const_cast<DWORD*>(&entry->SidStart));
        parts.entries.push_back(read);
    }
    return parts;
}

DescriptorParts descriptorParts(const std::string& sddl)
{
    const UniqueLocalMemory<PSECURITY_DESCRIPTOR> descriptor = descriptorFromSddl(sddl);
    return descriptorParts(descriptor.get());
}

std::string ownUserSid()
{
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()))
        return std::string();
    DWORD size = 0;
    // This call is expected to fail: without a buffer it only reports the size needed, and a size
    // still 0 ends in the empty result below.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return std::string();
    // The SID lies in the same buffer as the TOKEN_USER, so it is made into text before the buffer
    // goes.
    return sidString(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid);
}

}  // namespace testing_support
