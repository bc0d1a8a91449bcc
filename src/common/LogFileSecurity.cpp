/*
 * Defines the access the log files must have and brings existing files into line with it. One
 * descriptor, built on first use, serves both openLogFile, which creates files with it, and
 * secureLogFile, which copies its DACL onto a file that hasLogFileDacl turns down. A failure on
 * one file is logged and does not keep secureLogFiles from going on to the other.
 */
#include "common/LogFileSecurity.h"

#include <aclapi.h>
#include <sddl.h>

#include "common/LogFile.h"
#include "common/Logger.h"
#include "common/ModuleLog.h"
#include "common/UniqueResource.h"

// P protects the DACL; each entry allows (A) full file access (FA) to SYSTEM (SY) or the built-in
// Administrators (BA). hasLogFileDacl spells out the same content in code, so the two must change
// together, or files would be rewritten at each secureLogFiles call.
const char* const logFileSddl = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";

namespace {

PSECURITY_DESCRIPTOR buildLogFileSecurityDescriptor()
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(logFileSddl, SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    return descriptor;
}

bool grantsFullControl(ACCESS_MASK mask)
{
    // Windows stores GENERIC_ALL mapped to the file rights; a descriptor may still carry it unmapped.
    return mask == FILE_ALL_ACCESS || mask == GENERIC_ALL;
}

// Gives one log file the log files' DACL if it has another; a missing file is left alone.
void secureLogFile(const Logger& logger, const std::string& path)
{
    // READ_CONTROL and WRITE_DAC need no sharing of the data, so a holder of the file cannot keep this out.
    const UniqueFileHandle file(CreateFileA(path.c_str(), READ_CONTROL | WRITE_DAC,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        // Saved before the message is put together, since calls made meanwhile may change the last
        // error. A missing file is normal: nothing has been logged or turned yet.
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            LOG_FAILED_CODE("Failed to open the log file " + path + " to check its access. Error: ", error);
        return;
    }
    // Owns the descriptor that GetSecurityInfo allocates. If the read fails, the DACL counts as a
    // wrong one and is written anew.
    UniqueLocalMemory<PSECURITY_DESCRIPTOR> current;
    if (GetSecurityInfo(file.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                        nullptr, current.put()) == ERROR_SUCCESS &&
        hasLogFileDacl(current.get()))
        return;

    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    const PSECURITY_DESCRIPTOR wanted = logFileSecurityDescriptor();
    if (wanted == nullptr || !GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted)) {
        LOG_FAILED_CALL("Failed to build the log file's access. Error: ");
        return;
    }
    // The PACL carries only the entries, not the protected state, so the PROTECTED flag has to ask
    // for it; without it the folder's inheritable entries would be added.
    const DWORD error = SetSecurityInfo(file.get(), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                        nullptr, dacl, nullptr);
    if (error != ERROR_SUCCESS) {
        LOG_FAILED_CODE("Failed to limit access to the log file " + path + ". Error: ", error);
        return;
    }
    LOG_WARN("The log file was open to others; access is now SYSTEM and Administrators only: " + path);
}

}  // namespace

// A failed build is kept too: later calls return the same null, and openLogFile then opens only
// files that exist.
PSECURITY_DESCRIPTOR logFileSecurityDescriptor()
{
    // Never freed: a service thread may still write a line while the process ends.
    static const PSECURITY_DESCRIPTOR descriptor = buildLogFileSecurityDescriptor();
    return descriptor;
}

bool hasLogFileDacl(PSECURITY_DESCRIPTOR descriptor)
{
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (descriptor == nullptr || !GetSecurityDescriptorControl(descriptor, &control, &revision) ||
        (control & SE_DACL_PROTECTED) == 0)
        return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    // A null DACL lets everyone in, so it fails just as an absent one does.
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr ||
        dacl->AceCount != 2)
        return false;
    bool system = false;
    bool administrators = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            return false;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        // The type comes first because other kinds of entry may lay out their fields differently.
        // Nonzero flags mark an entry as inherited or inheritable, which the wanted ones are not.
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || allowed->Header.AceFlags != 0 ||
            !grantsFullControl(allowed->Mask))
            return false;
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        // Either order passes, but each account counts once: a second SYSTEM entry matches neither
        // branch and ends in false.
        if (!system && IsWellKnownSid(sid, WinLocalSystemSid))
            system = true;
        else if (!administrators && IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
            administrators = true;
        else
            return false;
    }
    return system && administrators;
}

void secureLogFiles(const Logger& logger)
{
    const std::string path = logger.logDirectory + logFileName;
    secureLogFile(logger, path);
    // A rename keeps a file's DACL, so a log turned while open to others stays so under its new
    // name.
    secureLogFile(logger, path + turnedLogSuffix);
}
