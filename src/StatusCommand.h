#pragma once

#include <windows.h>

#include <ostream>
#include <string>

namespace Velkarn {

// What --status exits with: the state it found.
enum class StatusExit : int {
    Connected = 0,     // running, and the pipe answered "Connected to <community>"
    QueryFailed = 1,   // the service manager could not be asked
    NotInstalled = 2,  // no service of that name
    Disconnected = 3,  // running, and the pipe answered "Disconnected"
    Stopped = 4,       // registered and stopped
    NoAnswer = 5,      // starting, stopping or paused, or the pipe gave no status reply
};

// A state as the service manager's own tools name it: "RUNNING", "STOP_PENDING", ...
std::string serviceStateName(DWORD state);

// Writes the service's state from the service manager and, while it runs, the
// pipe's reply to "status", asked as the client kit asks: identification
// only, and only of a pipe whose server is the running service's process.
// Writes no log line. Returns the exit code.
StatusExit printServiceStatus(const char* name, std::ostream& out);

}  // namespace Velkarn
