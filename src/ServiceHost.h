#pragma once

#include <windows.h>

namespace Velkarn {

// Runs the service under the service manager's dispatcher until the service
// has stopped; false, with the last error set, when the process was not
// started by the service manager (1063) or the dispatcher failed.
//
// The stop belongs to the service thread. The control handler only reports
// STOP_PENDING, raises the stop and returns. The service thread then finishes
// the command in progress (every pipe call waits on the stop as well), closes
// the pipe, stops a held edge (bounded: the edge has edgeStopBoundMs to end,
// then it is ended), writes its closing lines and reports STOPPED itself. The
// stop's lines, in order: the pipe call the stop ended (995), "Named pipe
// server stopped.", "Stopping pipe server", the edge's "Disconnect complete",
// "Goodbye".
bool dispatchService();

}  // namespace Velkarn
