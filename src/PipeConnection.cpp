#include "PipeConnection.h"

namespace Velkarn {

PipeConnection::PipeConnection(HANDLE pipe, HANDLE ioEvent, HANDLE stopEvent)
    : pipe_(pipe), ioEvent_(ioEvent), stopEvent_(stopEvent)
{
}

void PipeConnection::prepare()
{
    record_ = {};
    record_.hEvent = ioEvent_;
    ResetEvent(ioEvent_);
}

// Waits for the call just started, or for the stop, which cancels it; either
// way the call has finished when this returns, so the record is free again.
bool PipeConnection::complete(DWORD& bytes)
{
    const HANDLE events[] = {ioEvent_, stopEvent_};
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0)
        CancelIoEx(pipe_, &record_);
    return GetOverlappedResult(pipe_, &record_, &bytes, TRUE) != FALSE;
}

bool PipeConnection::connect()
{
    prepare();
    if (!ConnectNamedPipe(pipe_, &record_)) {
        const DWORD error = GetLastError();
        // The client opened the instance before the call (and with
        // ERROR_NO_DATA has closed it again): a client like any other.
        if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA)
            return true;
        if (error != ERROR_IO_PENDING)
            return false;
    }
    DWORD bytes = 0;
    return complete(bytes);
}

bool PipeConnection::read(char* buffer, DWORD size, DWORD& bytesRead)
{
    prepare();
    bytesRead = 0;
    if (!ReadFile(pipe_, buffer, size, nullptr, &record_) && GetLastError() != ERROR_IO_PENDING)
        return false;
    return complete(bytesRead);
}

bool PipeConnection::write(const std::string& bytes)
{
    prepare();
    if (!WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &record_) &&
        GetLastError() != ERROR_IO_PENDING)
        return false;
    DWORD written = 0;
    return complete(written);
}

bool PipeConnection::stopRequested() const
{
    return WaitForSingleObject(stopEvent_, 0) != WAIT_TIMEOUT;
}

}  // namespace Velkarn
