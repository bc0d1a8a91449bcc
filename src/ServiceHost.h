#pragma once

#include <windows.h>

namespace Velkarn {

// The service's main function and its control handler. The status record they
// report is theirs alone; the stop reaches the pipe server as a StopSignal.
//
// The stop belongs to the service thread. The handler only reports
// STOP_PENDING, raises the stop, cancels the pipe's I/O and returns. The
// service thread then finishes the command in progress, closes the pipe, stops
// a held edge (bounded: the edge has edgeStopBoundMs to end, then it is ended),
// writes its closing lines and reports STOPPED itself. The stop's lines, in
// order: the pipe call the stop ended (995), "Named pipe server stopped.",
// "Stopping pipe server", the edge's "Disconnect complete", "Goodbye".
void WINAPI serviceMain(DWORD argumentCount, LPSTR* arguments);
void WINAPI controlHandler(DWORD controlCode);

}  // namespace Velkarn
