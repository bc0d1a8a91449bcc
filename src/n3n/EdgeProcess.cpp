#include "n3n/EdgeProcess.h"

#include <cstdio>

#include "n3n/N3NModule.h"

// Windows 10's attribute; MinGW-w64's headers name its number but not the attribute.
#ifndef PROC_THREAD_ATTRIBUTE_JOB_LIST
#define PROC_THREAD_ATTRIBUTE_JOB_LIST ProcThreadAttributeValue(13, FALSE, TRUE, FALSE)
#endif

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

// The attribute list of the edge's start: the one handle it inherits (its
// output), and the job it is created in, so that it is in the job from its
// first instruction: no moment exists in which the service's end would leave
// it running, or suspended, outside the job.
class StartAttributes {
public:
    StartAttributes() = default;
    StartAttributes(const StartAttributes&) = delete;
    StartAttributes& operator=(const StartAttributes&) = delete;
    ~StartAttributes()
    {
        if (initialized_) {
            const DWORD lastError = GetLastError();
            DeleteProcThreadAttributeList(list());
            SetLastError(lastError);
        }
    }

    bool set(HANDLE inherited, HANDLE job)
    {
        inherited_ = inherited;
        job_ = job;
        const DWORD attributeCount = 2;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, attributeCount, 0, &size);
        storage_.resize(size);
        if (!InitializeProcThreadAttributeList(list(), attributeCount, 0, &size))
            return false;
        initialized_ = true;
        return UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited_,
                                         sizeof inherited_, nullptr, nullptr) != FALSE &&
               UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job_,
                                         sizeof job_, nullptr, nullptr) != FALSE;
    }
    LPPROC_THREAD_ATTRIBUTE_LIST list()
    {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    std::vector<unsigned char> storage_;
    // The attributes point at these: they live as long as the list.
    HANDLE inherited_ = nullptr;
    HANDLE job_ = nullptr;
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
                        std::vector<wchar_t>& environment, const std::shared_ptr<LogBudget>& logShare)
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
    if (!output_.create())
        return false;
    StartAttributes attributes;
    if (!attributes.set(output_.childEnd(), job_.get())) {
        LOG_FAILED_CALL("Failed to prepare the edge's start (its output and its job). Error: ");
        return false;
    }

    std::vector<wchar_t> commandLineBuffer(commandLine.begin(), commandLine.end());
    commandLineBuffer.push_back(L'\0');
    STARTUPINFOEXW startupInfo = {};
    startupInfo.StartupInfo.cb = sizeof startupInfo;
    startupInfo.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startupInfo.StartupInfo.hStdOutput = output_.childEnd();
    startupInfo.StartupInfo.hStdError = output_.childEnd();
    startupInfo.lpAttributeList = attributes.list();
    PROCESS_INFORMATION started = {};
    // Detached: without a console no console event (a user's logoff) reaches the edge.
    // Created in its job, and suspended until its output is read.
    if (!CreateProcessW(applicationName.c_str(), commandLineBuffer.data(), nullptr, nullptr, TRUE,
                        DETACHED_PROCESS | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                            EXTENDED_STARTUPINFO_PRESENT,
                        environment.data(), nullptr, &startupInfo.StartupInfo, &started)) {
        LOG_FAILED_CALL("CreateProcess failed: ");
        return false;
    }
    process_.reset(started);
    output_.releaseChildEnd();
    if (!output_.startReading(logShare))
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
