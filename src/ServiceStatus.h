#pragma once

#include <windows.h>

namespace Velkarn {

// The status record to report next, from the one reported last: `state` with
// its wait hint and exit code. The checkpoint rises with every report of the
// same pending state, starts at 1 with a new one and is 0 otherwise, so that
// the service manager sees progress while a start or a stop takes its time. A
// pending service accepts no control; STOPPED carries the exit code that
// tells the failure actions whether the service ended because it failed.
SERVICE_STATUS nextServiceStatus(const SERVICE_STATUS& last, DWORD state, DWORD waitHintMs,
                                 DWORD exitCode);

// The exit code of a run that a failure ended: never 0, which would read as a
// clean stop and keep the failure actions from counting it.
DWORD failureExitCode(DWORD error);

}  // namespace Velkarn
