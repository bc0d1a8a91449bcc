#pragma once

#include <string>

namespace N3NHelper {

extern const char* const keepRunningSectionName;  // "Global\KeepN3NRunning"
extern const char* const supernodeHost;
extern const char* const defaultCommunity;  // "main", the community of connectMain

// Starts the edge for the community and maps its keep-running word. On false
// the thread's last error tells why. Stops a held edge first.
bool connect(const std::string& community);
bool connectMain();

// Sets the keep-running word to 0 and returns once the edge process has ended.
// Does nothing when no edge is held.
void disconnect();

// Whether an edge is held; for diagnostics and tests.
bool isConnected();

}  // namespace N3NHelper
