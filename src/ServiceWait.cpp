#include "ServiceWait.h"

#include "n3n/N3NHelper.h"

namespace Velkarn {

WaitOutcome waitWatchingEdge(const StopSignal& stop, HANDLE event, DWORD timeoutMs)
{
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        HANDLE handles[3] = {stop.event()};
        DWORD count = 1;
        // Slot numbers only for handles that are there: an unused slot must not
        // match any result, WAIT_FAILED included.
        const DWORD eventIndex = event != nullptr ? count : 0;
        if (event != nullptr)
            handles[count++] = event;
        const HANDLE edge = N3NHelper::heldEdgeProcess();
        const DWORD edgeIndex = edge != nullptr ? count : 0;
        if (edge != nullptr)
            handles[count++] = edge;

        DWORD remainingMs = INFINITE;
        if (timeoutMs != INFINITE) {
            const ULONGLONG elapsed = GetTickCount64() - start;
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
        if (index == edgeIndex) {
            N3NHelper::releaseEndedEdge();
            continue;
        }
        return WaitOutcome::Failed;
    }
}

}  // namespace Velkarn
