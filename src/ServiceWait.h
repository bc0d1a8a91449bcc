#pragma once

#include <windows.h>

#include "common/StopSignal.h"
#include "n3n/EdgeConnection.h"

namespace Velkarn {

enum class WaitOutcome { Signalled, SecondSignalled, Stopped, TimedOut, Failed };

// The service thread's one way to block: waits for the event (may be null, to
// wait only for the stop or the time-out) until the stop is raised or timeoutMs
// passes. Meanwhile it also watches the held edge, so that an edge that ends on
// its own is released the moment it ends, whatever the thread is waiting for.
// When the stop and the event are both signalled, the stop wins. Failed when
// the wait itself failed (a handle that is no longer valid), with the last
// error set.
WaitOutcome waitWatchingEdge(const StopSignal& stop, HANDLE event, DWORD timeoutMs,
                             N3NHelper::EdgeConnection& edge);
// The same with a second event (may be null) that ends the wait as well, with
// SecondSignalled; the first event wins when both are signalled.
WaitOutcome waitWatchingEdge(const StopSignal& stop, HANDLE event, DWORD timeoutMs,
                             N3NHelper::EdgeConnection& edge, HANDLE secondEvent);

}  // namespace Velkarn
