#pragma once

#include <windows.h>

#include "KitResult.h"
#include "common/UniqueResource.h"
#include "velkarn_client.h"

namespace velkarn_kit {

// Opens the pipe for identification only, overlapped, in message read mode,
// waiting with WaitNamedPipe while it is busy, up to waitMs in all. A missing
// pipe ends the wait at once.
KitResult openPipe(const char* pipeName, DWORD waitMs, UniqueFileHandle& pipe);

// One message written and one reply message read on an overlapped pipe, both
// within timeoutMs; ioEvent is a manual-reset event for the calls. A call
// still running at the time-out is cancelled and waited for, so nothing is
// left writing into the buffers. A reply longer than the buffer is
// VELKARN_ERROR_REPLY_TOO_LONG.
KitResult exchangeMessages(HANDLE pipe, HANDLE ioEvent, const char* message, DWORD messageLength,
                           char (&reply)[VELKARN_MAX_REPLY], DWORD& replyLength, DWORD timeoutMs);

}  // namespace velkarn_kit
