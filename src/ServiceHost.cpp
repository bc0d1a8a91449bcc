#include "ServiceHost.h"

#include "InstallLocationCheck.h"
#include "PipeServer.h"
#include "ServiceStatus.h"
#include "common/StopSignal.h"
#include "VelkarnModule.h"
#include "common/EventLog.h"
#include "common/LogFileSecurity.h"
#include "common/UniqueResource.h"
#include "n3n/EdgeConnection.h"
#include "n3n/EdgeProfile.h"

namespace Velkarn {

namespace {

// How long the service manager is told a stop may take between two signs of
// progress: the edge's bound, and the command or pipe call the stop ends first.
const DWORD stopWaitHintMs = N3NHelper::edgeStopBoundMs + 5000;

// What the service thread and the control handler share: the status record,
// its lock and handle, and the stop. It outlives the dispatcher, so a control
// that arrives as the service reports STOPPED still finds it.
class ServiceControl {
public:
    ServiceControl() = default;
    ServiceControl(const ServiceControl&) = delete;
    ServiceControl& operator=(const ServiceControl&) = delete;

    // The handler, with this object as its context; false, with the last
    // error set, when the service manager refused it.
    bool registerHandler()
    {
        statusHandle_ = RegisterServiceCtrlHandlerExA(serviceName, handleControl, this);
        if (statusHandle_ == nullptr)
            return false;
        status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        return true;
    }

    bool report(DWORD state, DWORD waitHintMs = 0, DWORD exitCode = NO_ERROR)
    {
        const ExclusiveLock guard(statusLock_);
        // Nothing comes after STOPPED: a late report could only undo it.
        if (status_.dwCurrentState == SERVICE_STOPPED)
            return true;
        status_ = nextServiceStatus(status_, state, waitHintMs, exitCode);
        return SetServiceStatus(statusHandle_, &status_) != FALSE;
    }

    // The service thread's last touch of this object: once STOPPED is
    // reported the dispatcher may return and end it, so the report is made
    // from copies, after the lock is released. A report of the handler's
    // made before it has been sent by then; one made after sends nothing.
    void reportStopped(DWORD exitCode)
    {
        SERVICE_STATUS stopped;
        SERVICE_STATUS_HANDLE handle;
        {
            const ExclusiveLock guard(statusLock_);
            status_ = nextServiceStatus(status_, SERVICE_STOPPED, 0, exitCode);
            stopped = status_;
            handle = statusHandle_;
        }
        SetServiceStatus(handle, &stopped);
    }

    StopSignal& stop() { return stop_; }

private:
    static DWORD WINAPI handleControl(DWORD controlCode, DWORD, LPVOID, LPVOID context)
    {
        // Every other control is answered as before the handler had a context: done.
        if (controlCode != SERVICE_CONTROL_STOP)
            return NO_ERROR;
        // Only report and signal: the service thread owns the pipe and the
        // edge, and every wait of its ends at the stop.
        ServiceControl& control = *static_cast<ServiceControl*>(context);
        control.report(SERVICE_STOP_PENDING, stopWaitHintMs);
        control.stop_.raise();
        return NO_ERROR;
    }

    SRWLOCK statusLock_ = SRWLOCK_INIT;
    SERVICE_STATUS status_ = {};
    SERVICE_STATUS_HANDLE statusHandle_ = nullptr;
    // Raised by the stop; the pipe server ends every wait and call at it.
    StopSignal stop_;
};

// The one handoff from dispatchService to serviceMain, which the dispatcher
// calls without a context: written once, before the dispatcher starts the
// service thread, and only read after.
ServiceControl* dispatchedControl = nullptr;

// The run between the start and STOPPED: a held edge is stopped at its end,
// whatever ended it. The exit code for STOPPED: that of the failure that ended
// the service, 0 after a stop.
DWORD runService(ServiceControl& control)
{
    // The log belongs to administrators, whoever made the file and however.
    secureLogFiles(logger);
    if (!openEventSource(serviceName))
        LOG_FAILED_CALL("Failed to open the event source. Error: ");
    warnAboutWritableInstallLocation(programLocation.programDirectory, programLocation.executablePath);

    N3NHelper::removeLeftoverSettings();

    // Edge control, for the service thread alone; the stop reaches it as the
    // same signal that ends the pipe server's waits.
    N3NHelper::EdgeConnection edge(control.stop());
    DWORD exitCode = NO_ERROR;
    if (!control.report(SERVICE_RUNNING)) {
        exitCode = failureExitCode(LOG_FAILED_CALL("SetServiceStatus failed! Error: "));
    } else {
        reportEvent(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_SERVICE_STARTED, {});
        exitCode = runPipeServer(control.stop(), edge);
    }

    control.report(SERVICE_STOP_PENDING, stopWaitHintMs);
    LOG_INFO("Stopping pipe server");
    edge.disconnect([&control] { control.report(SERVICE_STOP_PENDING, stopWaitHintMs); });
    LOG_INFO("Goodbye");
    reportEvent(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_SERVICE_STOPPED, {});
    closeEventSource();
    return exitCode;
}

void WINAPI serviceMain(DWORD, LPSTR*)
{
    ServiceControl& control = *dispatchedControl;
    // Ready before the handler is registered: a stop may arrive at once.
    const bool stopReady = control.stop().create();
    const DWORD stopError = stopReady ? NO_ERROR : GetLastError();

    if (!control.registerHandler()) {
        // Nothing can be reported without the handle.
        LOG_FAILED_CALL("RegisterServiceCtrlHandler failed! Error: ");
        return;
    }
    DWORD exitCode = NO_ERROR;
    if (!stopReady)
        exitCode = failureExitCode(LOG_FAILED_CODE("Failed to create service events. Error: ", stopError));
    else if (!control.report(SERVICE_START_PENDING, stopWaitHintMs))
        exitCode = failureExitCode(LOG_FAILED_CALL("SetServiceStatus failed! Error: "));
    else
        exitCode = runService(control);
    control.reportStopped(exitCode);
}

}  // namespace

bool dispatchService()
{
    ServiceControl control;
    // cppcheck-suppress danglingLifetime ; read only by serviceMain, at its start, which the dispatcher runs before it returns
    dispatchedControl = &control;
    SERVICE_TABLE_ENTRYA serviceTable[] = {
        {const_cast<LPSTR>(serviceName), serviceMain},
        {nullptr, nullptr},
    };
    return StartServiceCtrlDispatcherA(serviceTable) != FALSE;
}

}  // namespace Velkarn
