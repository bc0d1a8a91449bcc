#include "ServiceWait.h"

namespace Velkarn {

WaitOutcome waitWatchingEdge(const StopSignal& stop, HANDLE event, DWORD timeoutMs,
                             N3NHelper::EdgeConnection& edge)
{
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        HANDLE handles[3] = {stop.event()};
        DWORD count = 1;
        const DWORD eventIndex = event != nullptr ? count : MAXDWORD;
        if (event != nullptr)
            handles[count++] = event;
        const HANDLE edgeProcess = edge.heldEdgeProcess();
        const DWORD edgeIndex = edgeProcess != nullptr ? count : MAXDWORD;
        if (edgeProcess != nullptr)
            handles[count++] = edgeProcess;

        DWORD remainingMs = INFINITE;
        if (timeoutMs != INFINITE) {
            const ULONGLONG elapsed = GetTickCount64() - start;
            remainingMs = elapsed >= timeoutMs ? 0 : timeoutMs - static_cast<DWORD>(elapsed);
        }
        const DWORD result = WaitForMultipleObjects(count, handles, FALSE, remainingMs);
        if (result == WAIT_OBJECT_0)
            return WaitOutcome::Stopped;
        if (result == WAIT_OBJECT_0 + eventIndex)
            return WaitOutcome::Signalled;
        if (result == WAIT_OBJECT_0 + edgeIndex) {
            edge.releaseEndedEdge();
            continue;
        }
        if (result == WAIT_TIMEOUT)
            return WaitOutcome::TimedOut;
        return WaitOutcome::Failed;
    }
}

}  // namespace Velkarn
