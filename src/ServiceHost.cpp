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

// The status record and its handle; both threads report through it.
SRWLOCK statusLock = SRWLOCK_INIT;
SERVICE_STATUS serviceStatus = {};
SERVICE_STATUS_HANDLE statusHandle = nullptr;

// Raised by the stop; the pipe server ends every wait and call at it.
StopSignal stopSignal;

bool report(DWORD state, DWORD waitHintMs = 0, DWORD exitCode = NO_ERROR)
{
    const ExclusiveLock guard(statusLock);
    // Nothing comes after STOPPED: a late report could only undo it.
    if (serviceStatus.dwCurrentState == SERVICE_STOPPED && state != SERVICE_STOPPED)
        return true;
    serviceStatus = nextServiceStatus(serviceStatus, state, waitHintMs, exitCode);
    return SetServiceStatus(statusHandle, &serviceStatus) != FALSE;
}

// A sign of progress while the stop waits for the edge.
void stopStillPending()
{
    report(SERVICE_STOP_PENDING, stopWaitHintMs);
}

// The end of every run that reached the service manager: a held edge is
// stopped and STOPPED reported, with the code of the failure that ended the
// service (0 after a stop).
void finish(DWORD exitCode, N3NHelper::EdgeConnection& edge)
{
    report(SERVICE_STOP_PENDING, stopWaitHintMs);
    LOG_INFO("Stopping pipe server");
    edge.disconnect(stopStillPending);
    LOG_INFO("Goodbye");
    reportEvent(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_SERVICE_STOPPED, {});
    closeEventSource();
    report(SERVICE_STOPPED, 0, exitCode);
}

}  // namespace

void WINAPI serviceMain(DWORD, LPSTR*)
{
    // Ready before the handler is registered: a stop may arrive at once.
    const bool stopReady = stopSignal.create();
    const DWORD stopError = stopReady ? NO_ERROR : GetLastError();

    statusHandle = RegisterServiceCtrlHandlerA(serviceName, controlHandler);
    if (statusHandle == nullptr) {
        // Nothing can be reported without the handle.
        LOG_FAILED_CALL("RegisterServiceCtrlHandler failed! Error: ");
        return;
    }
    serviceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    if (!stopReady) {
        report(SERVICE_STOPPED, 0,
               failureExitCode(
                   LOG_FAILED_CODE("Failed to create service events. Error: ", stopError)));
        return;
    }
    if (!report(SERVICE_START_PENDING, stopWaitHintMs)) {
        report(SERVICE_STOPPED, 0,
               failureExitCode(LOG_FAILED_CALL("SetServiceStatus failed! Error: ")));
        return;
    }

    // The log belongs to administrators, whoever made the file and however.
    secureLogFiles(logger);
    if (!openEventSource(serviceName))
        LOG_FAILED_CALL("Failed to open the event source. Error: ");
    warnAboutWritableInstallLocation(programLocation.programDirectory, programLocation.executablePath);

    N3NHelper::removeLeftoverSettings();

    // Edge control, for the service thread alone; the stop reaches it as the
    // same signal that ends the pipe server's waits.
    N3NHelper::EdgeConnection edge(stopSignal);
    if (!report(SERVICE_RUNNING)) {
        finish(failureExitCode(LOG_FAILED_CALL("SetServiceStatus failed! Error: ")), edge);
        return;
    }
    reportEvent(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_SERVICE_STARTED, {});

    finish(runPipeServer(stopSignal, edge), edge);
}

void WINAPI controlHandler(DWORD controlCode)
{
    if (controlCode != SERVICE_CONTROL_STOP)
        return;
    // Only report, signal and cancel: the service thread owns the pipe and the
    // edge, and stops both.
    report(SERVICE_STOP_PENDING, stopWaitHintMs);
    stopSignal.raise();
    cancelPipeIo();
}

}  // namespace Velkarn
