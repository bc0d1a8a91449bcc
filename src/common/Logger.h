#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/LogFile.h"

enum class LogLevel { Info, Warn, Error };

// One log line without its line end. The console form carries ANSI colour for
// WARN and ERROR; the file form never does.
std::string formatLogLine(LogLevel level, const char* sourceFile, int sourceLine,
                          const std::string& message, bool forConsole);

// The time a file line starts with when the process asked for timestamps:
// ISO 8601 in UTC with milliseconds, "2026-12-16T18:00:45.123Z".
std::string formatLogTimestamp(const SYSTEMTIME& utc);

// Whether every file line of this process, of every logger, starts with the
// time of its append and a tab. Off unless asked for; the console lines never
// carry it.
void setLogFileTimestamps(bool on);

// The name of the log file, appended to the program directory as it is.
extern const char* const logFileName;

// The message of the WARN line written in front of the first line that reaches
// the file again after some could not be written: "N log lines were dropped".
std::string droppedLinesMessage(std::uint64_t droppedLines);

// While one lives, it keeps the message of the first ERROR line that its
// thread logs, through any module's logger, also one a client's budget leaves
// out: what an operation that failed logged as its reason. Captures on one
// thread nest; the innermost one keeps the line.
class ErrorLineCapture {
public:
    ErrorLineCapture();
    ~ErrorLineCapture();
    ErrorLineCapture(const ErrorLineCapture&) = delete;
    ErrorLineCapture& operator=(const ErrorLineCapture&) = delete;

    // Empty while no ERROR line was logged.
    const std::string& firstLine() const { return firstLine_; }
    // Called by the logger for every ERROR line.
    static void note(const std::string& message);

private:
    ErrorLineCapture* outer_;
    std::string firstLine_;
    bool captured_ = false;
};

// While one lives, the file lines its thread logs, through any logger, reach
// the file in one append when it ends instead of one append each: for lines
// that are logged together, with no wait between them. Console lines go out at
// once. Batches on one thread nest; the outermost one appends.
class LogLineBatch {
public:
    LogLineBatch();
    ~LogLineBatch();
    LogLineBatch(const LogLineBatch&) = delete;
    LogLineBatch& operator=(const LogLineBatch&) = delete;

    // Appends what the thread's open batch has gathered so far, which stays
    // open: for a thread about to wait, so that no line waits with it.
    static void appendGathered();

private:
    friend class Logger;
    void flush();

    bool outermost_;
    // Whose file the lines go to.
    std::string directory_;
    std::uint64_t capBytes_ = 0;
    std::vector<std::string> lines_;
};

// Writes log lines to the file logFileName in its directory and, when asked, to
// standard output. ERROR lines are also reported to the Event Log once the
// process has opened its event source (EventLog.h).
class Logger {
public:
    // capBytes: the size at which the file is turned (LogFile.h); the tests give smaller ones.
    explicit Logger(const std::string& directory, std::uint64_t capBytes = logFileSizeCap);

    void info(const std::string& message, bool echo, const char* sourceFile, int sourceLine) const;
    void warn(const std::string& message, bool echo, const char* sourceFile, int sourceLine) const;
    void error(const std::string& message, bool echo, const char* sourceFile, int sourceLine) const;
    // An ERROR line that is not reported to the Event Log: what the service's
    // own stop ends is logged like any failure but is no failure to alert on.
    void errorNotReported(const std::string& message, bool echo, const char* sourceFile,
                          int sourceLine) const;

    std::string logDirectory;

private:
    void write(LogLevel level, const std::string& message, bool echo, const char* sourceFile,
               int sourceLine) const;

    std::uint64_t capBytes_;
};
