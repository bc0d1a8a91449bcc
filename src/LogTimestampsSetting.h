#pragma once

#include <string>

namespace Velkarn {

// The administrator's choice of log file lines that start with their time: the
// REG_DWORD LogTimestamps under the service's Parameters key, beside Supernode.
extern const char* const logTimestampsValueName;  // "LogTimestamps"

// Whether the setting asks for timestamps: it is there, a REG_DWORD, and 1.
// Absent, 0 or anything else: lines as they always were.
bool logTimestampsConfigured();

// What the configuring role may be given for the setting: "1" (on), "0"
// (off), or nothing (the setting is left as it is).
bool validLogTimestampsChoice(const std::string& choice);

}  // namespace Velkarn
