/*
 * Works out what a service reports from the arguments alone; no state is kept between calls.
 */
#include "ServiceStatus.h"

namespace Velkarn {

SERVICE_STATUS nextServiceStatus(const SERVICE_STATUS& last, DWORD state, DWORD waitHintMs,
                                 DWORD exitCode)
{
    SERVICE_STATUS next = last;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    // Three START_PENDING reports in a row after a stopped state give checkpoints 1, 2 and 3;
    // RUNNING then sets it back to 0.
    next.dwCheckPoint = pending && last.dwCurrentState == state ? last.dwCheckPoint + 1
                        : pending                               ? 1
                                                                : 0;
    next.dwCurrentState = state;
    next.dwWaitHint = waitHintMs;
    next.dwControlsAccepted = pending ? 0 : SERVICE_ACCEPT_STOP;
    next.dwWin32ExitCode = exitCode;
    return next;
}

DWORD failureExitCode(DWORD error)
{
    return error != NO_ERROR ? error : ERROR_SERVICE_SPECIFIC_ERROR;
}

}  // namespace Velkarn
