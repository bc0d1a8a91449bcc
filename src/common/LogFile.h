#pragma once

#include <cstdint>
#include <string>

// The size Velkarn.log may reach before it is turned into Velkarn.log.1. With
// the one turned file the log never takes much more than twice this on disk.
extern const std::uint64_t logFileSizeCap;

// What the log's name gets when it is turned: Velkarn.log.1.
extern const char* const turnedLogSuffix;

// Whether a log of currentBytes must be turned before appendBytes more are
// written to it: when the append would take it past the cap. An appender that
// could not take the append lock turns only a file well past the cap, which
// only happens while someone keeps the lock from every appender. An empty file
// is never turned, so even a line longer than the cap is written.
bool logTurnDue(std::uint64_t currentBytes, std::uint64_t appendBytes, std::uint64_t capBytes,
                bool holdsAppendLock);

// Whether appendBytes more still fit into a log of currentBytes when it cannot
// be turned (a holder of the file denies delete sharing): up to twice the cap,
// so that the file never grows past it. An appender without the append lock
// stops short by a margin longer than any line, so that two appenders who
// measured the file at the same moment cannot pass it together.
bool logLineFits(std::uint64_t currentBytes, std::uint64_t appendBytes, std::uint64_t capBytes,
                 bool holdsAppendLock);

// Appends text to the log file at path, first turning the file into path + ".1"
// (replacing an older one) when logTurnDue says so. Several processes may append
// to the same path at once; each line arrives once, in the file that was current
// when it was written. A file that could not be turned takes text only while it
// fits (logLineFits). A file this creates carries the log files' DACL
// (LogFileSecurity.h). True when the text was written; otherwise only this text
// is lost.
bool appendToLogFile(const std::string& path, const std::string& text, std::uint64_t capBytes);
