#include "PipeConnection.h"

#include "ServiceWait.h"
#include "common/Logger.h"

namespace Velkarn {

HANDLE WaitingRoom::arrivalEvent()
{
    return occupied_ ? nullptr : connectEvent_;
}

void WaitingRoom::arrived()
{
    if (occupied_)
        return;
    occupied_ = true;
    arrivedAtMs_ = GetTickCount64();
}

DWORD WaitingRoom::holderTimeLeftMs()
{
    if (!occupied_ && WaitForSingleObject(connectEvent_, 0) == WAIT_OBJECT_0)
        arrived();
    if (!occupied_)
        return INFINITE;
    const ULONGLONG waitedMs = GetTickCount64() - arrivedAtMs_;
    return waitedMs >= holderGraceMs ? 0 : holderGraceMs - static_cast<DWORD>(waitedMs);
}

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
    letGo_ = false;
}

// Finishes the call just started. One that completed at once is only read back;
// a pending one is waited for together with the stop, which cancels it, and
// with the waiting room, if any, whose client's grace ends it too. Either way
// the call has finished when this returns, so the record is free again.
bool PipeConnection::finish(BOOL startedOk, DWORD& bytes, WaitingRoom* room)
{
    if (!startedOk) {
        if (GetLastError() != ERROR_IO_PENDING)
            return false;
        waitForCall(room);
    }
    return GetOverlappedResult(pipe_, &record_, &bytes, TRUE) != FALSE;
}

void PipeConnection::waitForCall(WaitingRoom* room)
{
    // Only a call still in progress keeps the thread waiting (a connect whose
    // event was seen signalled has completed), and no gathered line waits with it.
    if (!HasOverlappedIoCompleted(&record_))
        LogLineBatch::appendGathered();
    for (;;) {
        const DWORD timeLeftMs = room != nullptr ? room->holderTimeLeftMs() : INFINITE;
        const HANDLE arrival = room != nullptr ? room->arrivalEvent() : nullptr;
        // With no time left this only looks: a call that has completed is kept.
        const WaitOutcome outcome = waitWatchingEdge(stop_, ioEvent_, timeLeftMs, edge_, arrival);
        if (outcome == WaitOutcome::SecondSignalled) {
            room->arrived();
            continue;
        }
        if (outcome != WaitOutcome::Signalled) {
            // The stop wins over the call, and so does a waiting client's
            // turn; the call is cancelled here, by the thread that owns the pipe.
            letGo_ = outcome == WaitOutcome::TimedOut;
            CancelIoEx(pipe_, &record_);
        }
        return;
    }
}

bool PipeConnection::startConnect()
{
    prepare();
    if (ConnectNamedPipe(pipe_, &record_)) {
        SetEvent(ioEvent_);
        return true;
    }
    const DWORD error = GetLastError();
    // The client opened the instance before the call (and with ERROR_NO_DATA
    // has closed it again): a client like any other.
    if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) {
        SetEvent(ioEvent_);
        return true;
    }
    connectPending_ = error == ERROR_IO_PENDING;
    return connectPending_;
}

bool PipeConnection::completeConnect()
{
    if (!connectPending_)
        return true;
    connectPending_ = false;
    waitForCall(nullptr);
    DWORD bytes = 0;
    return GetOverlappedResult(pipe_, &record_, &bytes, TRUE) != FALSE;
}

void PipeConnection::cancelConnect()
{
    if (!connectPending_)
        return;
    connectPending_ = false;
    CancelIoEx(pipe_, &record_);
    DWORD bytes = 0;
    GetOverlappedResult(pipe_, &record_, &bytes, TRUE);
}

bool PipeConnection::read(char* buffer, DWORD size, DWORD& bytesRead, WaitingRoom* room)
{
    prepare();
    bytesRead = 0;
    return finish(ReadFile(pipe_, buffer, size, nullptr, &record_), bytesRead, room);
}

// The bytes stay the caller's until this returns: a write given up has been
// cancelled and has completed by then (finish waits for it).
bool PipeConnection::write(const std::string& bytes, WaitingRoom* room)
{
    prepare();
    DWORD written = 0;
    return finish(WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &record_),
                  written, room);
}

}  // namespace Velkarn
