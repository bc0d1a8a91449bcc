#pragma once

#include <windows.h>

#include "KitResult.h"

// Whether the process serving the pipe is the one that may: the process of
// the service, which must be SERVICE_RUNNING (expectedServerPid 0), or the
// given process. Nothing is written to the pipe.
KitResult checkPipeServer(HANDLE pipe, DWORD expectedServerPid);
