#pragma once

#include <windows.h>

namespace Velkarn {

// The service's main function and its control handler. The status record they
// report is theirs alone; the stop reaches the pipe server as a StopSignal.
void WINAPI serviceMain(DWORD argumentCount, LPSTR* arguments);
void WINAPI controlHandler(DWORD controlCode);

}  // namespace Velkarn
