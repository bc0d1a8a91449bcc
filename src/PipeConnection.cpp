#include "PipeConnection.h"

#include "ServiceWait.h"

namespace Velkarn {

PipeConnection::PipeConnection(HANDLE pipe, HANDLE ioEvent, const StopSignal& stop,
                               N3NHelper::EdgeConnection& edge)
    : pipe_(pipe), ioEvent_(ioEvent), stop_(stop), edge_(edge)
{
}

// The system resets the record's event as each call begins, so nothing here
// costs a system call.
void PipeConnection::prepare()
{
    record_ = {};
    record_.hEvent = ioEvent_;
}

// Finishes the call just started. One that completed at once is only read back;
// a pending one is waited for together with the stop, which cancels it. Either
// way the call has finished when this returns, so the record is free again.
bool PipeConnection::finish(BOOL startedOk, DWORD& bytes)
{
    if (!startedOk) {
        if (GetLastError() != ERROR_IO_PENDING)
            return false;
        // The stop wins over the call; a call it ends is cancelled here, by
        // the thread that owns the pipe.
        if (waitWatchingEdge(stop_, ioEvent_, INFINITE, edge_) != WaitOutcome::Signalled)
            CancelIoEx(pipe_, &record_);
    }
    return GetOverlappedResult(pipe_, &record_, &bytes, TRUE) != FALSE;
}

bool PipeConnection::connect()
{
    prepare();
    const BOOL connected = ConnectNamedPipe(pipe_, &record_);
    if (!connected) {
        const DWORD error = GetLastError();
        // The client opened the instance before the call (and with
        // ERROR_NO_DATA has closed it again): a client like any other.
        if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA)
            return true;
    }
    DWORD bytes = 0;
    return finish(connected, bytes);
}

bool PipeConnection::read(char* buffer, DWORD size, DWORD& bytesRead)
{
    prepare();
    bytesRead = 0;
    return finish(ReadFile(pipe_, buffer, size, nullptr, &record_), bytesRead);
}

bool PipeConnection::write(const std::string& bytes)
{
    prepare();
    DWORD written = 0;
    return finish(
        WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &record_),
        written);
}

}  // namespace Velkarn
