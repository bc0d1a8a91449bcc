#pragma once

#include <windows.h>

#include "KitResult.h"

namespace velkarn_kit {

// Whether the process serving the pipe is the one that may: the process of
// the service, which must be SERVICE_RUNNING (expectedServerPid 0), or the
// given process. Nothing is written to the pipe.
KitResult checkPipeServer(HANDLE pipe, DWORD expectedServerPid);

// Why there is no pipe, as the service's state tells: not installed, stopped
// (or stopping) and a failed question are final results (VELKARN_OK never);
// starting or running mean the pipe may yet come, and return
// VELKARN_ERROR_SERVICE_STARTING or VELKARN_ERROR_NO_PIPE_YET with
// waitForPipe set.
KitResult explainMissingPipe(bool& waitForPipe);

}  // namespace velkarn_kit
