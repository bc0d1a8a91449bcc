#include "ServiceHost.h"

#include "PipeServer.h"
#include "StopSignal.h"
#include "VelkarnModule.h"
#include "n3n/N3NHelper.h"

namespace Velkarn {

namespace {

SERVICE_STATUS serviceStatus = {};
SERVICE_STATUS_HANDLE statusHandle = nullptr;

// Raised by the stop; the pipe server ends every wait and call at it.
StopSignal stopSignal;
// Signalled when serviceMain has finished, so that the stop need not poll for it.
HANDLE serviceMainFinished = nullptr;

// How long the stop waits for the service thread to finish its closing lines.
const DWORD serviceThreadExitWaitMs = 5000;
const DWORD serviceThreadCancelIntervalMs = 20;

// Written by the service thread (start) and the dispatcher thread (stop).
void setCurrentServiceState(DWORD state)
{
    InterlockedExchange(reinterpret_cast<volatile LONG*>(&serviceStatus.dwCurrentState),
                        static_cast<LONG>(state));
}

bool reportStatus()
{
    return SetServiceStatus(statusHandle, &serviceStatus) != FALSE;
}

// The stop must not report STOPPED while the service thread still uses the
// logger or module state, yet must not hang on it either. The thread's pipe calls
// all end at the stop event; cancelling its I/O again and again besides is the
// second line of defence, and the wait is bounded.
void waitForServiceThread()
{
    for (DWORD waitedMs = 0; waitedMs < serviceThreadExitWaitMs; waitedMs += serviceThreadCancelIntervalMs) {
        cancelPipeIo();
        if (WaitForSingleObject(serviceMainFinished, serviceThreadCancelIntervalMs) == WAIT_OBJECT_0)
            return;
    }
}

bool createServiceEvents()
{
    if (!stopSignal.create())
        return false;
    serviceMainFinished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return serviceMainFinished != nullptr;
}

void finishServiceMain()
{
    SetEvent(serviceMainFinished);
}

}  // namespace

void WINAPI serviceMain(DWORD, LPSTR*)
{
    // Ready before the handler is registered: a stop may arrive at once.
    if (!createServiceEvents()) {
        LOG_ERROR("Failed to create service events. Error: " + errorCodeText(GetLastError()));
        return;
    }

    statusHandle = RegisterServiceCtrlHandlerA(serviceName, controlHandler);
    if (statusHandle == nullptr) {
        LOG_ERROR("RegisterServiceCtrlHandler failed!");
        return;
    }

    serviceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    serviceStatus.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    serviceStatus.dwWin32ExitCode = 0;
    serviceStatus.dwServiceSpecificExitCode = 0;
    serviceStatus.dwCheckPoint = 0;
    serviceStatus.dwWaitHint = 0;
    setCurrentServiceState(SERVICE_START_PENDING);
    if (!reportStatus()) {
        LOG_ERROR("SetServiceStatus failed!");
        finishServiceMain();
        return;
    }

    setCurrentServiceState(SERVICE_RUNNING);
    if (!reportStatus()) {
        LOG_ERROR("SetServiceStatus failed!");
        finishServiceMain();
        return;
    }

    runPipeServer(stopSignal);

    LOG_INFO("Stopping pipe server");
    LOG_INFO("Goodbye");
    finishServiceMain();
}

void WINAPI controlHandler(DWORD controlCode)
{
    if (controlCode != SERVICE_CONTROL_STOP)
        return;

    setCurrentServiceState(SERVICE_STOP_PENDING);
    reportStatus();
    // Only signal and cancel: the service thread owns the pipe and closes it.
    stopSignal.raise();
    cancelPipeIo();
    N3NHelper::disconnect();
    waitForServiceThread();
    // A command that was already being carried out may have started an edge
    // after the disconnect above; the service must not leave it running.
    N3NHelper::disconnect();
    setCurrentServiceState(SERVICE_STOPPED);
    reportStatus();
}

}  // namespace Velkarn
