#include "n3n/N3NHelper.h"

#include <windows.h>
#include <aclapi.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "common/Logger.h"
#include "common/ModuleLog.h"
#include "common/ProgramLocation.h"
#include "common/SidText.h"
#include "n3n/EdgeCommandLine.h"
#include "n3n/KeepRunningSection.h"

#ifndef VELKARN_SUPERNODE_HOST
#define VELKARN_SUPERNODE_HOST "supernode.invalid"
#endif

namespace N3NHelper {

ProgramLocation programLocation = locateProgram();
Logger logger(programLocation.programDirectory);

const char* const keepRunningSectionName = "Global\\KeepN3NRunning";
const char* const supernodeHost = VELKARN_SUPERNODE_HOST;
const char* const defaultCommunity = "main";

namespace {

const DWORD edgeStartupWaitMs = 2000;
const DWORD keepRunningWordBytes = 4;
// A terminated process is gone at once; the bound only guards a broken system.
const DWORD abandonedEdgeWaitMs = 5000;

const char* const nulCommunityMessage = "Failed to start edge: community contains a NUL byte";
const char* const untranslatableCommunityMessage =
    "Failed to start edge: community is not valid text in the ANSI code page";
const char* const locateFailedMessage = "Failed to locate n3n-edge.exe. Aborting...";
const char* const abandonedEdgeMessage = "Ended the edge process that provided no keep-running word";
const char* const sectionOwnerUnreadablePrefix = "Keep-running section refused: reading its owner failed, error: ";
const char* const sectionOwnerForeignPrefix =
    "Keep-running section refused: its owner is neither LocalSystem nor Administrators: ";
const char* const sectionPageUnreadablePrefix = "Keep-running section refused: VirtualQuery failed, error: ";
const char* const sectionPageUnusableMessage =
    "Keep-running section refused: its keep-running word is not on a committed, writable page";

// EdgeConnection
STARTUPINFOW startupInfo;
PROCESS_INFORMATION processInfo;
bool connected = false;
HANDLE mappingHandle = nullptr;
volatile LONG* keepRunningWord = nullptr;
// The edge runs in a job that ends it when the job's last handle closes, which
// the system does for this one when the service's process ends, however it ends.
HANDLE edgeJob = nullptr;

// connect and disconnect come from the service thread (client commands) and the
// dispatcher thread (the stop); each runs whole under this lock, so the stop's
// disconnect waits for a connect in progress and then stops the edge it started.
SRWLOCK edgeLock = SRWLOCK_INIT;

class EdgeLockGuard {
public:
    EdgeLockGuard() { AcquireSRWLockExclusive(&edgeLock); }
    ~EdgeLockGuard()
    {
        // Releasing must not disturb the reason a failed connect leaves behind.
        const DWORD lastError = GetLastError();
        ReleaseSRWLockExclusive(&edgeLock);
        SetLastError(lastError);
    }
    EdgeLockGuard(const EdgeLockGuard&) = delete;
    EdgeLockGuard& operator=(const EdgeLockGuard&) = delete;
};

bool edgeProgramExists(const std::wstring& path)
{
    std::error_code error;
    // Anything but a clear "exists" (missing, or unreadable folder) counts as absent.
    return std::filesystem::exists(std::filesystem::path(path), error) && !error;
}

void closeEdgeJob()
{
    CloseHandle(edgeJob);
    edgeJob = nullptr;
}

// Ends a started edge and releases everything of it; a tear-down, so every step
// runs whatever the one before answered.
void endStartedEdge()
{
    TerminateProcess(processInfo.hProcess, 1);
    WaitForSingleObject(processInfo.hProcess, abandonedEdgeWaitMs);
    CloseHandle(processInfo.hProcess);
    CloseHandle(processInfo.hThread);
    ZeroMemory(&processInfo, sizeof processInfo);
    closeEdgeJob();
}

// An edge that started but did not share a usable keep-running word cannot be
// told to stop, so it is ended here rather than left running unheld.
void abandonStartedEdge()
{
    endStartedEdge();
    LOG_INFO(abandonedEdgeMessage);
}

// Logs the failed call with its code and leaves that code as the last error.
void logFailedCall(const char* prefix, DWORD error)
{
    LOG_ERROR(prefix + errorCodeText(error));
    SetLastError(error);
}

// Starts the edge suspended, puts it in a kill-on-close job and only then lets
// it run, so that it never runs outside the job.
bool startEdgeInJob(const std::wstring& applicationName, const std::wstring& commandLine)
{
    edgeJob = CreateJobObjectA(nullptr, nullptr);
    if (edgeJob == nullptr) {
        logFailedCall("CreateJobObject failed: ", GetLastError());
        return false;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(edgeJob, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        const DWORD error = GetLastError();
        closeEdgeJob();
        logFailedCall("SetInformationJobObject failed: ", error);
        return false;
    }

    std::vector<wchar_t> commandLineBuffer(commandLine.begin(), commandLine.end());
    commandLineBuffer.push_back(L'\0');
    if (!CreateProcessW(applicationName.c_str(), commandLineBuffer.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_SUSPENDED, nullptr, nullptr, &startupInfo, &processInfo)) {
        const DWORD error = GetLastError();
        closeEdgeJob();
        logFailedCall("CreateProcess failed: ", error);
        return false;
    }
    if (!AssignProcessToJobObject(edgeJob, processInfo.hProcess)) {
        const DWORD error = GetLastError();
        endStartedEdge();
        logFailedCall("AssignProcessToJobObject failed: ", error);
        return false;
    }
    if (ResumeThread(processInfo.hThread) == static_cast<DWORD>(-1)) {
        const DWORD error = GetLastError();
        endStartedEdge();
        logFailedCall("ResumeThread failed: ", error);
        return false;
    }
    return true;
}

// The owner's SID as text, for the administrator who reads the refusal.
std::string ownerText(PSECURITY_DESCRIPTOR descriptor)
{
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    const std::string text =
        GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ? sidString(owner) : std::string();
    return text.empty() ? "unknown" : text;
}

// Refuses a section that someone other than the edge's accounts could have
// created (its owner), or whose word the stop could not write (its page).
// False after the ERROR line naming the reason.
bool sectionOwnerAccepted()
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result = GetSecurityInfo(mappingHandle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, nullptr,
                                         nullptr, nullptr, nullptr, &descriptor);
    if (result != ERROR_SUCCESS) {
        LOG_ERROR(sectionOwnerUnreadablePrefix + errorCodeText(result));
        return false;
    }
    const bool trusted = sectionOwnerTrusted(descriptor);
    if (!trusted)
        LOG_ERROR(sectionOwnerForeignPrefix + ownerText(descriptor));
    LocalFree(descriptor);
    return trusted;
}

bool keepRunningPageAccepted()
{
    MEMORY_BASIC_INFORMATION page = {};
    if (VirtualQuery(const_cast<LONG*>(keepRunningWord), &page, sizeof page) != sizeof page) {
        LOG_ERROR(sectionPageUnreadablePrefix + errorCodeText(GetLastError()));
        return false;
    }
    if (!keepRunningPageWritable(page)) {
        LOG_ERROR(sectionPageUnusableMessage);
        return false;
    }
    return true;
}

void releaseKeepRunningSection()
{
    if (keepRunningWord != nullptr)
        UnmapViewOfFile(const_cast<LONG*>(keepRunningWord));
    keepRunningWord = nullptr;
    CloseHandle(mappingHandle);
    mappingHandle = nullptr;
}

void disconnectHeld()
{
    if (!connected)
        return;
    InterlockedExchange(keepRunningWord, 0);
    // No time limit: the edge's contract is to end once it reads 0, and the
    // edge must be gone before the service reports that it is off the network.
    // The section passed its owner check, so no one else can keep the word set.
    WaitForSingleObject(processInfo.hProcess, INFINITE);
    releaseKeepRunningSection();
    CloseHandle(processInfo.hProcess);
    CloseHandle(processInfo.hThread);
    closeEdgeJob();
    LOG_INFO("Disconnect complete");
    connected = false;
}

bool connectHeld(const std::string& community)
{
    if (connected)
        disconnectHeld();

    ZeroMemory(&startupInfo, sizeof startupInfo);
    startupInfo.cb = sizeof startupInfo;
    ZeroMemory(&processInfo, sizeof processInfo);

    if (community.find('\0') != std::string::npos) {
        LOG_ERROR(nulCommunityMessage);
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::wstring wideCommunity;
    if (!ansiToUtf16(community, wideCommunity)) {
        LOG_ERROR(untranslatableCommunityMessage);
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    // The program path came from the system in the same code page; one that does
    // not convert back names nothing that could be started.
    std::wstring programDirectory;
    if (!ansiToUtf16(programLocation.programDirectory, programDirectory) ||
        !edgeProgramExists(edgeProgramPath(programDirectory))) {
        LOG_ERROR(locateFailedMessage);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }

    // The supernode host is a DNS name fixed at build time: ASCII.
    if (!startEdgeInJob(edgeProgramPath(programDirectory),
                        buildEdgeCommandLine(programDirectory, wideCommunity, widenAscii(supernodeHost))))
        return false;

    LOG_INFO("Waiting 2s for N3N to be ready");
    Sleep(edgeStartupWaitMs);
    LOG_INFO("Connecting to N3N Network!");

    mappingHandle = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, keepRunningSectionName);
    if (mappingHandle == nullptr) {
        const DWORD error = GetLastError();
        LOG_ERROR("OpenFileMapping failed!");
        abandonStartedEdge();
        SetLastError(error);
        return false;
    }
    if (!sectionOwnerAccepted()) {
        releaseKeepRunningSection();
        abandonStartedEdge();
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }

    keepRunningWord = static_cast<volatile LONG*>(
        MapViewOfFile(mappingHandle, FILE_MAP_ALL_ACCESS, 0, 0, keepRunningWordBytes));
    if (keepRunningWord == nullptr) {
        const DWORD error = GetLastError();
        LOG_ERROR("MapViewOfFile failed!");
        releaseKeepRunningSection();
        abandonStartedEdge();
        SetLastError(error);
        return false;
    }
    if (!keepRunningPageAccepted()) {
        releaseKeepRunningSection();
        abandonStartedEdge();
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }

    connected = true;
    return true;
}

}  // namespace

bool connect(const std::string& community)
{
    EdgeLockGuard guard;
    return connectHeld(community);
}

bool connectMain()
{
    return connect(defaultCommunity);
}

void disconnect()
{
    EdgeLockGuard guard;
    disconnectHeld();
}

bool isConnected()
{
    EdgeLockGuard guard;
    return connected;
}

}  // namespace N3NHelper
