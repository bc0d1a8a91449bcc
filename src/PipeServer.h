#pragma once

#include <windows.h>

#include "common/StopSignal.h"
#include "n3n/EdgeConnection.h"

namespace Velkarn {

extern const char* const pipeName;  // "\\.\pipe\TralvoVelkarn"
// How each of the two instances is created. Message type and read mode, blocking, local
// clients only (PIPE_REJECT_REMOTE_CLIENTS).
extern const DWORD pipeMode;
// Duplex, overlapped so that every call can be waited on together with the
// stop; FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail when another process
// already owns the name, instead of joining its pipe.
extern const DWORD pipeOpenMode;
// Two instances: one serves a client, the other lets the next client wait
// there, so that the service sees that someone waits (see serveClients).
constexpr int pipeInstances = 2;

// The pause before the pipe is created again after a failure: it starts at the
// first delay, doubles after every failed attempt up to the longest, and starts
// over once a client has been served.
constexpr DWORD firstRetryDelayMs = 1000;
constexpr DWORD longestRetryDelayMs = 60000;
DWORD nextRetryDelayMs(DWORD delayMs);

// Runs on the service thread until the stop is raised. That thread is the
// pipe's only owner: it creates its two instances, serves one client after
// another on them (disconnecting and connecting the same instances, so the name
// is never free), lets a client go once another has waited holderGraceMs, and
// closes them at the stop or after one failed, creating them again after a
// pause. Returns NO_ERROR once the stop ended it, or the code of a
// failure that no retry can mend.
DWORD runPipeServer(const StopSignal& stop, N3NHelper::EdgeConnection& edge);

}  // namespace Velkarn
