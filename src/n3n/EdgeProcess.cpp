#include "n3n/EdgeProcess.h"

#include <cstdio>

#include "n3n/N3NModule.h"

namespace N3NHelper {

namespace {

// A terminated process is gone at once; the bound only guards a broken system.
const DWORD terminatedEdgeWaitMs = 5000;
// The exit code of an edge the service had to end.
const UINT terminatedEdgeExitCode = 1;
const DWORD stillWaitingIntervalMs = 1000;
// How long the last lines of an ended edge may take to reach the log; a child
// of the edge that still holds its output cannot hold up more than this.
const DWORD outputDrainBoundMs = 1000;

// The attribute list that hands the edge its output handle and nothing else.
class InheritedHandles {
public:
    InheritedHandles() = default;
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    ~InheritedHandles()
    {
        if (initialized_) {
            const DWORD lastError = GetLastError();
            DeleteProcThreadAttributeList(list());
            SetLastError(lastError);
        }
    }

    bool set(HANDLE handle)
    {
        handle_ = handle;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        if (!InitializeProcThreadAttributeList(list(), 1, 0, &size))
            return false;
        initialized_ = true;
        return UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &handle_,
                                         sizeof handle_, nullptr, nullptr) != FALSE;
    }
    LPPROC_THREAD_ATTRIBUTE_LIST list()
    {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    std::vector<unsigned char> storage_;
    HANDLE handle_ = nullptr;
    bool initialized_ = false;
};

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

bool EdgeProcess::start(const std::wstring& applicationName, const std::wstring& commandLine,
                        std::vector<wchar_t>& environment)
{
    job_.reset(CreateJobObjectA(nullptr, nullptr));
    if (!job_) {
        LOG_FAILED_CALL("CreateJobObject failed: ");
        return false;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
        LOG_FAILED_CALL("SetInformationJobObject failed: ");
        return false;
    }
    if (!output_.create())
        return false;
    InheritedHandles inherited;
    if (!inherited.set(output_.childEnd())) {
        LOG_FAILED_CALL("Failed to hand the edge its output. Error: ");
        return false;
    }

    std::vector<wchar_t> commandLineBuffer(commandLine.begin(), commandLine.end());
    commandLineBuffer.push_back(L'\0');
    STARTUPINFOEXW startupInfo = {};
    startupInfo.StartupInfo.cb = sizeof startupInfo;
    startupInfo.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startupInfo.StartupInfo.hStdOutput = output_.childEnd();
    startupInfo.StartupInfo.hStdError = output_.childEnd();
    startupInfo.lpAttributeList = inherited.list();
    PROCESS_INFORMATION started = {};
    // Detached: without a console no console event (a user's logoff) reaches the edge.
    if (!CreateProcessW(applicationName.c_str(), commandLineBuffer.data(), nullptr, nullptr, TRUE,
                        DETACHED_PROCESS | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                            EXTENDED_STARTUPINFO_PRESENT,
                        environment.data(), nullptr, &startupInfo.StartupInfo, &started)) {
        LOG_FAILED_CALL("CreateProcess failed: ");
        return false;
    }
    process_.reset(started);
    output_.releaseChildEnd();
    // Until it is in the job, only an explicit end stops a suspended process.
    if (!AssignProcessToJobObject(job_.get(), process_.process())) {
        const DWORD error = GetLastError();
        TerminateProcess(process_.process(), terminatedEdgeExitCode);
        LOG_FAILED_CODE("AssignProcessToJobObject failed: ", error);
        return false;
    }
    if (!output_.startReading())
        return false;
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
    // The time passed, or the wait failed: what the edge provides shows whether it is ready.
    return StartWait::Elapsed;
}

bool EdgeProcess::waitForEnd(DWORD boundMs, const std::function<void()>& stillWaiting) const
{
    for (DWORD waitedMs = 0; waitedMs < boundMs; waitedMs += stillWaitingIntervalMs) {
        const DWORD sliceMs = boundMs - waitedMs < stillWaitingIntervalMs ? boundMs - waitedMs
                                                                          : stillWaitingIntervalMs;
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

void EdgeProcess::finishOutput() const
{
    output_.drain(outputDrainBoundMs);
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
