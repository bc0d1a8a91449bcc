#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace testing_support {

// Well-known SIDs the tests name.
extern const char* const systemSid;              // S-1-5-18
extern const char* const administratorsSid;      // S-1-5-32-544
extern const char* const usersSid;               // S-1-5-32-545
extern const char* const authenticatedUsersSid;  // S-1-5-11
extern const char* const everyoneSid;            // S-1-1-0

// One entry of a DACL.
struct AccessEntry {
    BYTE type = 0;   // ACCESS_ALLOWED_ACE_TYPE, ACCESS_DENIED_ACE_TYPE, ...
    BYTE flags = 0;  // inheritance flags
    DWORD mask = 0;
    std::string sid;
};

// A security descriptor taken apart for comparison.
struct DescriptorParts {
    bool parsed = false;
    std::string owner;  // the owner's SID; empty when none is set
    bool daclPresent = false;
    bool daclProtected = false;  // SE_DACL_PROTECTED: nothing inherited from the parent
    std::vector<AccessEntry> entries;
};

DescriptorParts descriptorParts(PSECURITY_DESCRIPTOR descriptor);
// From SDDL text; parsed stays false when the text is refused.
DescriptorParts descriptorParts(const std::string& sddl);

// The SID of the account this process runs as; empty when it cannot be read.
std::string ownUserSid();

}  // namespace testing_support
