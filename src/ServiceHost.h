#pragma once

#include <windows.h>

namespace Velkarn {

// The status record reported to the Service Control Manager. The stop reaches
// the pipe server as an event handed to it, never through this record.
extern SERVICE_STATUS serviceStatus;
extern SERVICE_STATUS_HANDLE statusHandle;

DWORD currentServiceState();
void setCurrentServiceState(DWORD state);

void WINAPI serviceMain(DWORD argumentCount, LPSTR* arguments);
void WINAPI controlHandler(DWORD controlCode);

}  // namespace Velkarn
