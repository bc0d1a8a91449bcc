#pragma once

#include <windows.h>

#include <atomic>

namespace Velkarn {

enum PipeState : int {
    Stopped = 0,
    Starting = 1,
    WaitingForClient = 2,
    ClientConnected = 3,
    ClientGone = 4,
    Failed = 5,
};

extern const char* const pipeName;  // "\\.\pipe\TralvoVelkarn"
constexpr DWORD pipeBufferBytes = 512;

extern std::atomic<PipeState> pipeState;
// INVALID_HANDLE_VALUE whenever no pipe instance exists.
extern std::atomic<HANDLE> pipeHandle;
// Passed to every ConnectNamedPipe; its hEvent (the connect event) is read and
// replaced only through the accessors below, as both threads touch it.
extern OVERLAPPED connectRecord;
HANDLE currentConnectEvent();

// Creates the pipe, waits for one client and serves it; PipeState tells how it ended.
void startPipeServer();
// Closes the endpoint once, however many threads call it.
void stopPipeServer();

}  // namespace Velkarn
