#include "PipeServer.h"

#include "ClientSession.h"
#include "PipeSecurity.h"
#include "ServiceHost.h"
#include "VelkarnModule.h"

namespace Velkarn {

const char* const pipeName = "\\\\.\\pipe\\TralvoVelkarn";

std::atomic<PipeState> pipeState{Stopped};
std::atomic<HANDLE> pipeHandle{INVALID_HANDLE_VALUE};
OVERLAPPED connectRecord = {};

namespace {

// Message type and read mode, blocking, local clients only.
const DWORD pipeMode =
    PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
// Synchronous duplex I/O. FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail when
// another process already owns the name, instead of joining its pipe.
const DWORD pipeOpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE;

void setConnectEvent(HANDLE event)
{
    InterlockedExchangePointer(&connectRecord.hEvent, event);
}

HANDLE takeConnectEvent()
{
    return InterlockedExchangePointer(&connectRecord.hEvent, nullptr);
}

void serveConnectedClient()
{
    LOG_INFO("Client connected, processing");
    handleClient();
    stopPipeServer();
    if (currentServiceState() == SERVICE_RUNNING)
        pipeState = ClientGone;
}

}  // namespace

HANDLE currentConnectEvent()
{
    return InterlockedCompareExchangePointer(&connectRecord.hEvent, nullptr, nullptr);
}

void startPipeServer()
{
    pipeState = Starting;
    LOG_INFO("Starting pipe server");

    PipeSecurity security;
    if (!buildPipeSecurity(security)) {
        // Never fall back to a weaker descriptor: without it there is no pipe.
        LOG_ERROR("Failed to build pipe security. Error: " + errorCodeText(GetLastError()));
        pipeState = Failed;
        return;
    }

    const HANDLE pipe = CreateNamedPipeA(pipeName, pipeOpenMode, pipeMode, 1, pipeBufferBytes,
                                         pipeBufferBytes, 0, &security.attributes);
    pipeHandle = pipe;
    if (pipe == INVALID_HANDLE_VALUE) {
        LOG_ERROR("Failed to create pipe server: Invalid Handle");
        pipeState = Failed;
        return;
    }

    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    setConnectEvent(event);
    if (event == nullptr) {
        LOG_ERROR("Failed to create event. Error: " + errorCodeText(GetLastError()));
        const HANDLE orphan = pipeHandle.exchange(INVALID_HANDLE_VALUE);
        if (orphan != INVALID_HANDLE_VALUE)
            CloseHandle(orphan);
        pipeState = Failed;
        return;
    }

    LOG_INFO("Waiting for client connection");
    pipeState = WaitingForClient;

    // A stop that arrived while the pipe was being created has nothing to cancel
    // yet; without this test the connect below would wait for a client forever.
    if (currentServiceState() != SERVICE_RUNNING) {
        stopPipeServer();
        return;
    }

    if (ConnectNamedPipe(pipeHandle.load(), &connectRecord)) {
        serveConnectedClient();
        return;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) {
        // The client opened the pipe between its creation and the connect call
        // (and with ERROR_NO_DATA has closed it again): a conversation like any
        // other, not a failure of the endpoint, which would pause the service.
        serveConnectedClient();
        return;
    }
    if (error == ERROR_IO_PENDING)
        return;

    LOG_ERROR("Failed to connect to pipe. Error: " + errorCodeText(error));
    stopPipeServer();
    pipeState = Failed;
}

void stopPipeServer()
{
    const HANDLE pipe = pipeHandle.exchange(INVALID_HANDLE_VALUE);
    if (pipe == INVALID_HANDLE_VALUE)
        return;

    PipeState expected = pipeState.load();
    while (expected != Failed && !pipeState.compare_exchange_weak(expected, Stopped)) {
    }

    CancelIo(pipe);
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);

    const HANDLE event = takeConnectEvent();
    if (event != nullptr && event != INVALID_HANDLE_VALUE)
        CloseHandle(event);

    LOG_INFO("Named pipe server stopped.");
}

}  // namespace Velkarn
