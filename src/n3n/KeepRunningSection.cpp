/*
 * Finds the named section that holds the edge's keep-running word, vets it and maps it, so that a
 * stop can be given by writing 0. KeepRunningWord::hold opens the section, checks its owner, maps
 * the word and checks its page, in that order, and a refusal at any step is logged and returns
 * false. The local helpers fetch the descriptor or page data from Windows and log, while the
 * public predicates only judge what they are handed. requestStop works through the pointer that
 * hold stored.
 */
#include "n3n/KeepRunningSection.h"

#include <aclapi.h>

#include <string>

#include "common/SidText.h"
#include "n3n/N3NModule.h"

namespace N3NHelper {

const char* const keepRunningSectionName = "Global\\KeepN3NRunning";

namespace {

const DWORD keepRunningWordBytes = 4;

const char* const sectionOwnerUnreadablePrefix =
    "Keep-running section refused: reading its owner failed, error: ";
const char* const sectionOwnerForeignPrefix =
    "Keep-running section refused: its owner is neither LocalSystem nor Administrators: ";
const char* const sectionPageUnreadablePrefix =
    "Keep-running section refused: VirtualQuery failed, error: ";
const char* const sectionPageUnusableMessage =
    "Keep-running section refused: its keep-running word is not on a committed, writable page";

// The owner's SID as text, for the administrator who reads the refusal.
std::string ownerText(PSECURITY_DESCRIPTOR descriptor)
{
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    const std::string text = GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)
                                 ? sidString(owner)
                                 : std::string();
    return text.empty() ? "unknown" : text;
}

// Refuses a section that someone other than the edge's accounts could have
// created: such a one could keep the word set or fault the stop.
bool sectionOwnerAccepted(HANDLE section)
{
    UniqueLocalMemory<PSECURITY_DESCRIPTOR> descriptor;
    // The error comes back as the return value, not as the last error, which is why it is logged
    // by its code.
    const DWORD result = GetSecurityInfo(section, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                                         nullptr, nullptr, nullptr, nullptr, descriptor.put());
    if (result != ERROR_SUCCESS) {
        LOG_FAILED_CODE(sectionOwnerUnreadablePrefix, result);
        return false;
    }
    if (!sectionOwnerTrusted(descriptor.get())) {
        LOG_ERROR(sectionOwnerForeignPrefix + ownerText(descriptor.get()));
        return false;
    }
    return true;
}

// Refuses a word that the stop could not write without faulting.
bool keepRunningPageAccepted(const volatile LONG* word)
{
    MEMORY_BASIC_INFORMATION page = {};
    // VirtualQuery returns the number of bytes it filled in, and 0 on failure.
    if (VirtualQuery(const_cast<const LONG*>(word), &page, sizeof page) != sizeof page) {
        LOG_FAILED_CALL(sectionPageUnreadablePrefix);
        return false;
    }
    if (!keepRunningPageWritable(page)) {
        LOG_ERROR(sectionPageUnusableMessage);
        return false;
    }
    return true;
}

}  // namespace

bool sectionOwnerTrusted(PSECURITY_DESCRIPTOR descriptor)
{
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    // A missing or unreadable descriptor is refused, whereas a readable one that names no owner
    // passes below.
    if (descriptor == nullptr || !GetSecurityDescriptorOwner(descriptor, &owner, &defaulted))
        return false;
    if (owner == nullptr)
        return true;
    return IsValidSid(owner) && (IsWellKnownSid(owner, WinLocalSystemSid) ||
                                 IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
}

bool keepRunningPageWritable(const MEMORY_BASIC_INFORMATION& page)
{
    // Protect has a meaning only for committed pages, so the state is tested first.
    if (page.State != MEM_COMMIT || (page.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0)
        return false;
    // The low byte is the basic protection; modifiers such as PAGE_NOCACHE (0x200) lie above it,
    // so 0x204 gives 0x04, PAGE_READWRITE. Copy-on-write is not accepted: the stop value would
    // land in a private copy that the edge never sees.
    const DWORD access = page.Protect & 0xFF;
    return access == PAGE_READWRITE || access == PAGE_EXECUTE_READWRITE;
}

bool KeepRunningWord::hold()
{
    section_.reset(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, keepRunningSectionName));
    if (!section_) {
        LOG_FAILED_CALL("OpenFileMapping failed! Error: ");
        return false;
    }
    if (!sectionOwnerAccepted(section_.get())) {
        // A refusal is not always a failed call with a code of its own, so one is set here, after
        // the logging.
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    view_.reset(MapViewOfFile(section_.get(), FILE_MAP_ALL_ACCESS, 0, 0, keepRunningWordBytes));
    if (!view_) {
        LOG_FAILED_CALL("MapViewOfFile failed! Error: ");
        return false;
    }
    word_ = static_cast<volatile LONG*>(view_.get());
    if (!keepRunningPageAccepted(word_)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

void KeepRunningWord::requestStop()
{
    // Before a word is mapped there is nothing to write. The exchange is atomic, and repeating it
    // changes nothing.
    if (word_ != nullptr)
        InterlockedExchange(word_, 0);
}

}  // namespace N3NHelper
