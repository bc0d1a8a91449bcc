#include "ServiceHost.h"

#include <algorithm>

#include "ClientSession.h"
#include "PipeServer.h"
#include "VelkarnModule.h"
#include "n3n/N3NHelper.h"

namespace Velkarn {

SERVICE_STATUS serviceStatus = {};
SERVICE_STATUS_HANDLE statusHandle = nullptr;

namespace {

// Signalled by the stop, so that a pause between attempts to open a failed
// endpoint ends at once.
HANDLE stopEvent = nullptr;
// Signalled when serviceMain has finished, so that the stop need not poll for it.
HANDLE serviceMainFinished = nullptr;

const DWORD firstRetryDelayMs = 1000;
const DWORD longestRetryDelayMs = 60000;
// How long the stop waits for the service thread to finish its closing lines.
const DWORD serviceThreadExitWaitMs = 5000;
const DWORD serviceThreadCancelIntervalMs = 20;

volatile LONG* currentStateWord()
{
    return reinterpret_cast<volatile LONG*>(&serviceStatus.dwCurrentState);
}

bool reportStatus()
{
    return SetServiceStatus(statusHandle, &serviceStatus) != FALSE;
}

// Returns false when the stop ended the pause.
bool pauseBeforeRetry(DWORD delayMs)
{
    LOG_INFO("Retrying pipe server in " + std::to_string(delayMs / 1000) + "s");
    return WaitForSingleObject(stopEvent, delayMs) == WAIT_TIMEOUT;
}

// True when a connect left pending by startPipeServer has completed.
bool pendingConnectCompleted()
{
    const HANDLE connectEvent = currentConnectEvent();
    if (pipeState == WaitingForClient && connectEvent != nullptr) {
        // Sleep until the client comes or the service stops; never poll.
        const HANDLE events[] = {connectEvent, stopEvent};
        return WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0;
    }
    return WaitForSingleObject(connectEvent, 0) == WAIT_OBJECT_0;
}

void servePipeClients()
{
    startPipeServer();
    DWORD retryDelayMs = firstRetryDelayMs;
    while (currentServiceState() == SERVICE_RUNNING) {
        if (pipeState == ClientGone) {
            retryDelayMs = firstRetryDelayMs;
            startPipeServer();
        } else if (pipeState == Failed) {
            // A failed endpoint (say, another process holds the pipe name) is
            // tried again after a growing pause instead of being polled.
            if (!pauseBeforeRetry(retryDelayMs))
                continue;
            retryDelayMs = std::min(retryDelayMs * 2, longestRetryDelayMs);
            startPipeServer();
        }

        if (!pendingConnectCompleted())
            continue;

        DWORD bytesTransferred = 0;
        if (GetOverlappedResult(pipeHandle.load(), &connectRecord, &bytesTransferred, FALSE)) {
            LOG_INFO("Client connected async, processing...");
            handleClient();
        } else {
            LOG_ERROR("Failed to get result from overlapped operation.");
            pipeState = Failed;
        }
        break;
    }
}

// The stop must not report STOPPED while the service thread still uses the
// logger or module state, yet must not hang on it either: wait a bounded time,
// cancelling and closing any pipe the thread opened after the first tear-down.
void waitForServiceThread()
{
    for (DWORD waitedMs = 0; waitedMs < serviceThreadExitWaitMs; waitedMs += serviceThreadCancelIntervalMs) {
        if (WaitForSingleObject(serviceMainFinished, 0) == WAIT_OBJECT_0)
            return;
        CancelIoEx(pipeHandle.load(), nullptr);
        stopPipeServer();
        if (WaitForSingleObject(serviceMainFinished, serviceThreadCancelIntervalMs) == WAIT_OBJECT_0)
            return;
    }
}

bool createServiceEvents()
{
    stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (stopEvent == nullptr)
        return false;
    serviceMainFinished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return serviceMainFinished != nullptr;
}

void finishServiceMain()
{
    SetEvent(serviceMainFinished);
}

}  // namespace

DWORD currentServiceState()
{
    return static_cast<DWORD>(InterlockedCompareExchange(currentStateWord(), 0, 0));
}

void setCurrentServiceState(DWORD state)
{
    InterlockedExchange(currentStateWord(), static_cast<LONG>(state));
}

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

    servePipeClients();

    LOG_INFO("Stopping pipe server");
    stopPipeServer();
    LOG_INFO("Goodbye");
    finishServiceMain();
}

void WINAPI controlHandler(DWORD controlCode)
{
    if (controlCode != SERVICE_CONTROL_STOP)
        return;

    setCurrentServiceState(SERVICE_STOP_PENDING);
    reportStatus();
    SetEvent(stopEvent);
    CancelIoEx(pipeHandle.load(), nullptr);
    pipeState = Stopped;
    stopPipeServer();
    N3NHelper::disconnect();
    waitForServiceThread();
    // A command that was already being carried out may have started an edge
    // after the disconnect above; the service must not leave it running.
    N3NHelper::disconnect();
    setCurrentServiceState(SERVICE_STOPPED);
    reportStatus();
}

}  // namespace Velkarn
