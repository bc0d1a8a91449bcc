#include "PipeExchange.h"

namespace velkarn_kit {

namespace {

// Milliseconds left until the deadline, as a wait takes them (never INFINITE).
DWORD millisecondsLeft(ULONGLONG deadline)
{
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline)
        return 0;
    const ULONGLONG left = deadline - now;
    return left < INFINITE ? static_cast<DWORD>(left) : INFINITE - 1;
}

enum class IoEnd { Done, Failed, TimedOut };

// The code a ReadFile or WriteFile on an overlapped handle started with: 0
// when it completed at once, ERROR_IO_PENDING while it runs, else its failure.
DWORD startCode(BOOL completed)
{
    return completed ? 0 : GetLastError();
}

// Ends an overlapped call that began with startCode: waits for it until the
// deadline and, past it, cancels it and waits for the cancel, so the record
// and the buffer are free again whatever happens. On Failed, error holds the
// call's code.
IoEnd finishOverlapped(HANDLE pipe, OVERLAPPED& overlapped, DWORD started, ULONGLONG deadline,
                       DWORD& transferred, DWORD& error)
{
    transferred = 0;
    error = 0;
    if (started != 0 && started != ERROR_IO_PENDING) {
        error = started;
        return IoEnd::Failed;
    }
    const DWORD wait = WaitForSingleObject(overlapped.hEvent, millisecondsLeft(deadline));
    if (wait != WAIT_OBJECT_0) {
        const DWORD waitError = wait == WAIT_FAILED ? GetLastError() : 0;
        CancelIoEx(pipe, &overlapped);
        // The call may have ended on its own just before the cancel.
        if (GetOverlappedResult(pipe, &overlapped, &transferred, TRUE))
            return IoEnd::Done;
        error = GetLastError();
        if (wait == WAIT_FAILED) {
            error = waitError;
            return IoEnd::Failed;
        }
        return error == ERROR_OPERATION_ABORTED ? IoEnd::TimedOut : IoEnd::Failed;
    }
    if (GetOverlappedResult(pipe, &overlapped, &transferred, FALSE))
        return IoEnd::Done;
    error = GetLastError();
    return IoEnd::Failed;
}

}  // namespace

KitResult openPipe(const char* pipeName, DWORD waitMs, UniqueFileHandle& pipe)
{
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    for (;;) {
        // Identification only: whoever serves the pipe can learn who we are
        // but never act as us.
        pipe.reset(CreateFileA(pipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                               nullptr));
        if (pipe)
            break;
        const DWORD openError = GetLastError();
        if (openError == ERROR_FILE_NOT_FOUND)
            return KitResult{VELKARN_ERROR_NO_SERVICE, openError};
        if (openError != ERROR_PIPE_BUSY)
            return KitResult{VELKARN_ERROR_OPEN_FAILED, openError};
        // Both instances are taken (a client served, another waiting), or the
        // service is making one ready for the next: wait until one is free,
        // then try again. A wait of 0 would mean the pipe's default wait, so
        // none is left is busy.
        const DWORD left = millisecondsLeft(deadline);
        if (left == 0)
            return KitResult{VELKARN_ERROR_BUSY, ERROR_PIPE_BUSY};
        if (!WaitNamedPipeA(pipeName, left)) {
            const DWORD waitError = GetLastError();
            if (waitError == ERROR_FILE_NOT_FOUND)
                return KitResult{VELKARN_ERROR_NO_SERVICE, waitError};
            if (waitError == ERROR_SEM_TIMEOUT)
                return KitResult{VELKARN_ERROR_BUSY, ERROR_PIPE_BUSY};
            return KitResult{VELKARN_ERROR_OPEN_FAILED, waitError};
        }
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) {
        const KitResult failed{VELKARN_ERROR_OPEN_FAILED, GetLastError()};
        pipe.reset();
        return failed;
    }
    return kitOk();
}

KitResult exchangeMessages(HANDLE pipe, HANDLE ioEvent, const char* message, DWORD messageLength,
                           char (&reply)[VELKARN_MAX_REPLY], DWORD& replyLength, DWORD timeoutMs)
{
    replyLength = 0;
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    DWORD transferred = 0;
    DWORD error = 0;

    OVERLAPPED write = {};
    write.hEvent = ioEvent;
    const DWORD writeStarted = startCode(WriteFile(pipe, message, messageLength, nullptr, &write));
    switch (finishOverlapped(pipe, write, writeStarted, deadline, transferred, error)) {
    case IoEnd::TimedOut: return KitResult{VELKARN_ERROR_TIMEOUT, ERROR_TIMEOUT};
    case IoEnd::Failed: return KitResult{VELKARN_ERROR_SEND_FAILED, error};
    case IoEnd::Done: break;
    }
    if (transferred != messageLength)
        return KitResult{VELKARN_ERROR_SEND_FAILED, 0};

    OVERLAPPED read = {};
    read.hEvent = ioEvent;
    const DWORD readStarted = startCode(ReadFile(pipe, reply, sizeof reply, nullptr, &read));
    switch (finishOverlapped(pipe, read, readStarted, deadline, transferred, error)) {
    case IoEnd::TimedOut: return KitResult{VELKARN_ERROR_TIMEOUT, ERROR_TIMEOUT};
    case IoEnd::Failed:
        return KitResult{error == ERROR_MORE_DATA ? VELKARN_ERROR_REPLY_TOO_LONG : VELKARN_ERROR_RECEIVE_FAILED,
                         error};
    case IoEnd::Done: break;
    }
    replyLength = transferred;
    return kitOk();
}

}  // namespace velkarn_kit
