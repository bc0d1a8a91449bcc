#pragma once

#include <windows.h>

namespace Velkarn {

// The status record reported to the Service Control Manager. Its current state
// is also the stop signal that the pipe server and client loop test.
extern SERVICE_STATUS serviceStatus;
extern SERVICE_STATUS_HANDLE statusHandle;

DWORD currentServiceState();
void setCurrentServiceState(DWORD state);

void WINAPI serviceMain(DWORD argumentCount, LPSTR* arguments);
void WINAPI controlHandler(DWORD controlCode);

}  // namespace Velkarn
