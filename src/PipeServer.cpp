#include "PipeServer.h"

#include <algorithm>

#include "ClientSession.h"
#include "PipeConnection.h"
#include "PipeSecurity.h"
#include "VelkarnModule.h"

namespace Velkarn {

const char* const pipeName = "\\\\.\\pipe\\TralvoVelkarn";

namespace {

// Message type and read mode, blocking, local clients only.
const DWORD pipeMode =
    PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
// Duplex, overlapped so that every call can be waited on together with the stop.
// FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail when another process already
// owns the name, instead of joining its pipe.
const DWORD pipeOpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED;

// The one instance. Only the service thread creates, uses and closes it; the
// lock only keeps cancelPipeIo from cancelling through a value that has been
// closed (and may have been handed out again to another file).
SRWLOCK instanceLock = SRWLOCK_INIT;
HANDLE instance = INVALID_HANDLE_VALUE;

void publishInstance(HANDLE pipe)
{
    AcquireSRWLockExclusive(&instanceLock);
    instance = pipe;
    ReleaseSRWLockExclusive(&instanceLock);
}

// The instance and the event its calls complete on, for as long as it lives.
struct PipeInstance {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE ioEvent = nullptr;
};

bool createInstance(PipeInstance& created)
{
    LOG_INFO("Starting pipe server");

    PipeSecurity security;
    if (!buildPipeSecurity(security)) {
        // Never fall back to a weaker descriptor: without it there is no pipe.
        LOG_ERROR("Failed to build pipe security. Error: " + errorCodeText(GetLastError()));
        return false;
    }

    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        LOG_ERROR("Failed to create event. Error: " + errorCodeText(GetLastError()));
        return false;
    }

    const HANDLE pipe = CreateNamedPipeA(pipeName, pipeOpenMode, pipeMode, 1, pipeBufferBytes,
                                         pipeBufferBytes, 0, &security.attributes);
    if (pipe == INVALID_HANDLE_VALUE) {
        LOG_ERROR("Failed to create pipe server: Invalid Handle");
        CloseHandle(event);
        return false;
    }

    created.pipe = pipe;
    created.ioEvent = event;
    publishInstance(pipe);
    return true;
}

void closeInstance(PipeInstance& created)
{
    // Withdrawn from cancelPipeIo before the value becomes free for reuse.
    publishInstance(INVALID_HANDLE_VALUE);
    DisconnectNamedPipe(created.pipe);
    CloseHandle(created.pipe);
    created.pipe = INVALID_HANDLE_VALUE;
    CloseHandle(created.ioEvent);
    created.ioEvent = nullptr;
    LOG_INFO("Named pipe server stopped.");
}

// Serves one client after another on the instance until the stop, or until the
// instance fails; the retry delay starts over after each client served.
void serveClients(PipeConnection& connection, HANDLE pipe, DWORD& retryDelayMs)
{
    for (;;) {
        LOG_INFO("Waiting for client connection");
        if (!connection.connect()) {
            LOG_ERROR("Failed to connect to pipe. Error: " + errorCodeText(GetLastError()));
            return;
        }
        LOG_INFO("Client connected, processing");
        handleClient(connection);
        retryDelayMs = firstRetryDelayMs;
        if (connection.stopRequested())
            return;
        // Ready for the next client on the same instance: the name stays taken.
        if (!DisconnectNamedPipe(pipe)) {
            LOG_ERROR("Failed to disconnect pipe. Error: " + errorCodeText(GetLastError()));
            return;
        }
    }
}

// Returns false when the stop ended the pause.
bool pauseBeforeRetry(const StopSignal& stop, DWORD delayMs)
{
    LOG_INFO("Retrying pipe server in " + std::to_string(delayMs / 1000) + "s");
    return WaitForSingleObject(stop.event(), delayMs) == WAIT_TIMEOUT;
}

}  // namespace

DWORD nextRetryDelayMs(DWORD delayMs)
{
    return std::min(delayMs * 2, longestRetryDelayMs);
}

void runPipeServer(const StopSignal& stop)
{
    DWORD retryDelayMs = firstRetryDelayMs;
    while (!stop.raised()) {
        PipeInstance created;
        if (createInstance(created)) {
            PipeConnection connection(created.pipe, created.ioEvent, stop);
            serveClients(connection, created.pipe, retryDelayMs);
            closeInstance(created);
            if (connection.stopRequested())
                return;
        }
        // A failed instance (say, another process holds the pipe name) is
        // created again after a growing pause instead of being polled.
        if (!pauseBeforeRetry(stop, retryDelayMs))
            return;
        retryDelayMs = nextRetryDelayMs(retryDelayMs);
    }
}

void cancelPipeIo()
{
    AcquireSRWLockShared(&instanceLock);
    if (instance != INVALID_HANDLE_VALUE)
        CancelIoEx(instance, nullptr);
    ReleaseSRWLockShared(&instanceLock);
}

}  // namespace Velkarn
