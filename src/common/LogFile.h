#pragma once

#include <cstdint>
#include <string>

// The size Velkarn.log may reach before it is turned into Velkarn.log.1. With
// the one turned file the log never takes much more than twice this on disk.
extern const std::uint64_t logFileSizeCap;

// Whether a log of currentBytes must be turned before appendBytes more are
// written to it: when the append would take it past the cap. An appender that
// could not take the append lock turns only a file well past the cap, which
// only happens while someone keeps the lock from every appender. An empty file
// is never turned, so even a line longer than the cap is written.
bool logTurnDue(std::uint64_t currentBytes, std::uint64_t appendBytes, std::uint64_t capBytes,
                bool holdsAppendLock);

// Appends text to the log file at path, first turning the file into path + ".1"
// (replacing an older one) when logTurnDue says so. Several processes may append
// to the same path at once; each line arrives once, in the file that was current
// when it was written. Failures lose only this text.
void appendToLogFile(const std::string& path, const std::string& text, std::uint64_t capBytes);
