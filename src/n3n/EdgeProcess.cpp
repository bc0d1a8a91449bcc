#include "n3n/EdgeProcess.h"

#include <aclapi.h>

#include <cstdio>
#include <vector>

#include "common/SidText.h"
#include "n3n/KeepRunningSection.h"
#include "n3n/N3NHelper.h"
#include "n3n/N3NModule.h"

namespace N3NHelper {

namespace {

const DWORD keepRunningWordBytes = 4;
// A terminated process is gone at once; the bound only guards a broken system.
const DWORD terminatedEdgeWaitMs = 5000;
// The exit code of an edge the service had to end.
const UINT terminatedEdgeExitCode = 1;
const DWORD stillWaitingIntervalMs = 1000;

const char* const sectionOwnerUnreadablePrefix = "Keep-running section refused: reading its owner failed, error: ";
const char* const sectionOwnerForeignPrefix =
    "Keep-running section refused: its owner is neither LocalSystem nor Administrators: ";
const char* const sectionPageUnreadablePrefix = "Keep-running section refused: VirtualQuery failed, error: ";
const char* const sectionPageUnusableMessage =
    "Keep-running section refused: its keep-running word is not on a committed, writable page";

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
// created: such a one could keep the word set or fault the stop.
bool sectionOwnerAccepted(HANDLE section)
{
    UniqueLocalMemory<PSECURITY_DESCRIPTOR> descriptor;
    const DWORD result = GetSecurityInfo(section, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, nullptr, nullptr,
                                         nullptr, nullptr, descriptor.put());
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

std::string exitCodeText(DWORD code)
{
    std::string text = std::to_string(code);
    if (code >= 0x80000000u) {
        char hex[16] = {};
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
        text += std::string(" (") + hex + ")";
    }
    return text;
}

bool EdgeProcess::start(const std::wstring& applicationName, const std::wstring& commandLine)
{
    job_.reset(CreateJobObjectA(nullptr, nullptr));
    if (!job_) {
        LOG_FAILED_CALL("CreateJobObject failed: ");
        return false;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        LOG_FAILED_CALL("SetInformationJobObject failed: ");
        return false;
    }

    std::vector<wchar_t> commandLineBuffer(commandLine.begin(), commandLine.end());
    commandLineBuffer.push_back(L'\0');
    STARTUPINFOW startupInfo = {};
    startupInfo.cb = sizeof startupInfo;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(applicationName.c_str(), commandLineBuffer.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_SUSPENDED, nullptr, nullptr, &startupInfo, &started)) {
        LOG_FAILED_CALL("CreateProcess failed: ");
        return false;
    }
    process_.reset(started);
    // Until it is in the job, only an explicit end stops a suspended process.
    if (!AssignProcessToJobObject(job_.get(), process_.process())) {
        const DWORD error = GetLastError();
        TerminateProcess(process_.process(), terminatedEdgeExitCode);
        LOG_FAILED_CODE("AssignProcessToJobObject failed: ", error);
        return false;
    }
    if (ResumeThread(process_.thread()) == static_cast<DWORD>(-1)) {
        LOG_FAILED_CALL("ResumeThread failed: ");
        return false;
    }
    return true;
}

EdgeProcess::StartWait EdgeProcess::waitForStart(DWORD waitMs, HANDLE stopEvent) const
{
    // The stop first: when both are signalled, the stop wins.
    const HANDLE events[] = {stopEvent, process_.process()};
    const DWORD first = stopEvent != nullptr ? 0 : 1;
    const DWORD result = WaitForMultipleObjects(2 - first, events + first, FALSE, waitMs);
    if (result == WAIT_OBJECT_0 && first == 0)
        return StartWait::Stopped;
    if (result == WAIT_OBJECT_0 + 1 - first)
        return StartWait::Ended;
    // The time passed, or the wait failed: the section shows whether the edge is ready.
    return StartWait::Elapsed;
}

bool EdgeProcess::holdKeepRunningWord()
{
    section_.reset(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, keepRunningSectionName));
    if (!section_) {
        LOG_FAILED_CALL("OpenFileMapping failed! Error: ");
        return false;
    }
    if (!sectionOwnerAccepted(section_.get())) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    view_.reset(MapViewOfFile(section_.get(), FILE_MAP_ALL_ACCESS, 0, 0, keepRunningWordBytes));
    if (!view_) {
        LOG_FAILED_CALL("MapViewOfFile failed! Error: ");
        return false;
    }
    keepRunningWord_ = static_cast<volatile LONG*>(view_.get());
    if (!keepRunningPageAccepted(keepRunningWord_)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

bool EdgeProcess::stopAndWait(DWORD boundMs, const std::function<void()>& stillWaiting) const
{
    if (keepRunningWord_ != nullptr)
        InterlockedExchange(keepRunningWord_, 0);
    for (DWORD waitedMs = 0; waitedMs < boundMs; waitedMs += stillWaitingIntervalMs) {
        const DWORD sliceMs = boundMs - waitedMs < stillWaitingIntervalMs ? boundMs - waitedMs : stillWaitingIntervalMs;
        if (WaitForSingleObject(process_.process(), sliceMs) != WAIT_TIMEOUT)
            return true;
        if (stillWaiting)
            stillWaiting();
    }
    return ended();
}

bool EdgeProcess::terminate() const
{
    if (ended())
        return false;
    // The job holds the edge and anything it started.
    if (!TerminateJobObject(job_.get(), terminatedEdgeExitCode))
        TerminateProcess(process_.process(), terminatedEdgeExitCode);
    WaitForSingleObject(process_.process(), terminatedEdgeWaitMs);
    return true;
}

bool EdgeProcess::ended() const
{
    return WaitForSingleObject(process_.process(), 0) != WAIT_TIMEOUT;
}

DWORD EdgeProcess::exitCode() const
{
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_.process(), &code);
    return code;
}

}  // namespace N3NHelper
