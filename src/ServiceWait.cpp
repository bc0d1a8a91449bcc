/*
 * Blocks a thread on up to four handles at once: the stop, two optional events and the held edge's
 * process. The handle list is rebuilt on every pass, because the end of an edge is handled here
 * and the wait then goes on for the time that is left.
 */
#include "ServiceWait.h"

namespace Velkarn {

WaitOutcome waitWatchingEdge(const StopSignal& stop, HANDLE event, DWORD timeoutMs,
                             N3NHelper::EdgeConnection& edge)
{
    return waitWatchingEdge(stop, event, timeoutMs, edge, nullptr);
}

WaitOutcome waitWatchingEdge(const StopSignal& stop, HANDLE event, DWORD timeoutMs,
                             N3NHelper::EdgeConnection& edge, HANDLE secondEvent)
{
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        // When several handles are signalled, the wait reports the lowest slot, so the order of
        // filling is the order of precedence.
        HANDLE handles[4] = {stop.event()};
        DWORD count = 1;
        // Slot numbers only for handles that are there: an unused slot must not
        // match any result, WAIT_FAILED included.
        const DWORD eventIndex = event != nullptr ? count : 0;
        if (event != nullptr)
            handles[count++] = event;
        const DWORD secondIndex = secondEvent != nullptr ? count : 0;
        if (secondEvent != nullptr)
            handles[count++] = secondEvent;
        const HANDLE edgeProcess = edge.heldEdgeProcess();
        const DWORD edgeIndex = edgeProcess != nullptr ? count : 0;
        if (edgeProcess != nullptr)
            handles[count++] = edgeProcess;

        DWORD remainingMs = INFINITE;
        if (timeoutMs != INFINITE) {
            const ULONGLONG elapsed = GetTickCount64() - start;
            // With a time-out of 5000 ms and 1200 ms gone, 3800 ms remain; once it has passed, 0
            // still tests the handles one last time.
            remainingMs = elapsed >= timeoutMs ? 0 : timeoutMs - static_cast<DWORD>(elapsed);
        }
        const DWORD result = WaitForMultipleObjects(count, handles, FALSE, remainingMs);
        if (result == WAIT_TIMEOUT)
            return WaitOutcome::TimedOut;
        // WAIT_FAILED (with the last error set), or anything but a handle's slot.
        if (result >= WAIT_OBJECT_0 + count)
            return WaitOutcome::Failed;
        const DWORD index = result - WAIT_OBJECT_0;
        if (index == 0)
            return WaitOutcome::Stopped;
        if (index == eventIndex)
            return WaitOutcome::Signalled;
        if (index == secondIndex)
            return WaitOutcome::SecondSignalled;
        if (index == edgeIndex) {
            // An ended process stays signalled, so the loop relies on this call to let go of the
            // handle; otherwise each later pass would end here at once.
            edge.releaseEndedEdge();
            continue;
        }
        return WaitOutcome::Failed;
    }
}

}  // namespace Velkarn
