#include "common/Logger.h"

#include "common/EventLog.h"
#include "common/LogBudget.h"
#include "common/LogFile.h"
#include "common/UniqueResource.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <map>

const char* const logFileName = "Velkarn.log";

namespace {

// Both modules' loggers and both service threads write the same file and the
// same console; this keeps a file line and its console line together and whole.
SRWLOCK logLock = SRWLOCK_INIT;

// Lines that did not reach a file since the last one that did, one count per
// file whichever logger lost them, so that the file learns of them in one
// notice. Used only under logLock; never destroyed, as a thread may still log
// while the process ends.
std::uint64_t& droppedLinesOf(const std::string& path)
{
    static std::map<std::string, std::uint64_t>* const counts =
        new std::map<std::string, std::uint64_t>();
    return (*counts)[path];
}

const char* levelTag(LogLevel level)
{
    switch (level) {
    case LogLevel::Warn: return "[WARN]";
    case LogLevel::Error: return "[ERROR]";
    default: return "[INFO]";
    }
}

const char* consoleColour(LogLevel level)
{
    switch (level) {
    case LogLevel::Warn: return "\033[1;33m";
    case LogLevel::Error: return "\033[1;31m";
    default: return "";
    }
}

std::atomic<bool> fileTimestamps{false};

thread_local ErrorLineCapture* innermostCapture = nullptr;

thread_local LogLineBatch* openBatch = nullptr;

// Taken under the log lock, at the append, so that the file's times never go back.
std::string fileLinePrefix()
{
    if (!fileTimestamps.load())
        return "";
    SYSTEMTIME now = {};
    GetSystemTime(&now);
    return formatLogTimestamp(now) + "\t";
}

// Line ends as a text-mode file writes them: every LF becomes CR LF.
std::string toTextMode(const std::string& text)
{
    std::string converted;
    converted.reserve(text.size() + 2);
    for (char c : text) {
        if (c == '\n')
            converted += '\r';
        converted += c;
    }
    return converted;
}

// Appends lines to the log file of the directory, in one append. The file
// learns of the lines it missed: the count goes in front of the next lines
// that reach it, in the same append, so that nothing comes between. Under logLock.
void appendLines(const std::string& directory, std::uint64_t capBytes, const std::vector<std::string>& lines)
{
    const std::string prefix = fileLinePrefix();
    const std::string path = directory + logFileName;
    std::uint64_t& droppedLines = droppedLinesOf(path);
    std::string text;
    if (droppedLines > 0) {
        const std::string notice = formatLogLine(LogLevel::Warn, __FILE__, __LINE__,
                                                 droppedLinesMessage(droppedLines), false);
        text += toTextMode(prefix + notice + "\n");
    }
    for (const std::string& line : lines)
        text += toTextMode(prefix + line + "\n");
    if (appendToLogFile(path, text, capBytes))
        droppedLines = 0;
    else
        droppedLines += lines.size();
}

}  // namespace

std::string formatLogLine(LogLevel level, const char* sourceFile, int sourceLine,
                          const std::string& message, bool forConsole)
{
    std::string line;
    if (forConsole)
        line += consoleColour(level);
    line += levelTag(level);
    line += "\t[";
    line += sourceFile ? sourceFile : "";
    line += ":";
    line += std::to_string(sourceLine);
    line += "]\t";
    line += message;
    if (forConsole && level != LogLevel::Info)
        line += "\033[0m";
    return line;
}

std::string formatLogTimestamp(const SYSTEMTIME& utc)
{
    char text[32] = {};
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", utc.wYear, utc.wMonth,
                  utc.wDay, utc.wHour, utc.wMinute, utc.wSecond, utc.wMilliseconds);
    return text;
}

void setLogFileTimestamps(bool on)
{
    fileTimestamps.store(on);
}

std::string droppedLinesMessage(std::uint64_t droppedLines)
{
    return std::to_string(droppedLines) + " log lines were dropped";
}

ErrorLineCapture::ErrorLineCapture() : outer_(innermostCapture)
{
    innermostCapture = this;
}

ErrorLineCapture::~ErrorLineCapture()
{
    innermostCapture = outer_;
}

void ErrorLineCapture::note(const std::string& message)
{
    ErrorLineCapture* const capture = innermostCapture;
    if (capture == nullptr || capture->captured_)
        return;
    capture->captured_ = true;
    capture->firstLine_ = message;
}

LogLineBatch::LogLineBatch() : outermost_(openBatch == nullptr)
{
    if (outermost_)
        openBatch = this;
}

LogLineBatch::~LogLineBatch()
{
    if (!outermost_)
        return;
    openBatch = nullptr;
    const ExclusiveLock lineLock(logLock);
    flush();
}

void LogLineBatch::appendGathered()
{
    LogLineBatch* const batch = openBatch;
    if (batch == nullptr)
        return;
    const ExclusiveLock lineLock(logLock);
    batch->flush();
}

// Under logLock.
void LogLineBatch::flush()
{
    if (!lines_.empty())
        appendLines(directory_, capBytes_, lines_);
    lines_.clear();
}

Logger::Logger(const std::string& directory, std::uint64_t capBytes)
    : logDirectory(directory), capBytes_(capBytes)
{
}

void Logger::info(const std::string& message, bool echo, const char* sourceFile, int sourceLine) const
{
    write(LogLevel::Info, message, echo, sourceFile, sourceLine);
}

void Logger::warn(const std::string& message, bool echo, const char* sourceFile, int sourceLine) const
{
    write(LogLevel::Warn, message, echo, sourceFile, sourceLine);
}

void Logger::error(const std::string& message, bool echo, const char* sourceFile, int sourceLine) const
{
    write(LogLevel::Error, message, echo, sourceFile, sourceLine);
    reportErrorLine(message, sourceFile, sourceLine);
}

void Logger::errorNotReported(const std::string& message, bool echo, const char* sourceFile,
                              int sourceLine) const
{
    write(LogLevel::Error, message, echo, sourceFile, sourceLine);
}

void Logger::write(LogLevel level, const std::string& message, bool echo, const char* sourceFile,
                   int sourceLine) const
{
    if (level == LogLevel::Error)
        ErrorLineCapture::note(message);
    const std::string fileLine = formatLogLine(level, sourceFile, sourceLine, message, false);
    // A line a client caused beyond its budget is left out and counted; the
    // count comes before its next line that is written.
    std::string leftOut;
    LogBudget* const budget = currentLogBudget();
    if (budget != nullptr && !budget->admitNow(fileLine.size() + 2, leftOut))
        return;
    {
        const ExclusiveLock lineLock(logLock);
        std::vector<std::string> fileLines;
        if (!leftOut.empty()) {
            const int noticeLine = __LINE__;
            fileLines.push_back(formatLogLine(LogLevel::Warn, __FILE__, noticeLine, leftOut, false));
            if (echo)
                std::cout << formatLogLine(LogLevel::Warn, __FILE__, noticeLine, leftOut, true)
                          << '\n';
        }
        fileLines.push_back(fileLine);
        LogLineBatch* const batch = openBatch;
        if (batch == nullptr) {
            appendLines(logDirectory, capBytes_, fileLines);
        } else {
            // A batch holds the lines of one file.
            if (!batch->lines_.empty() && (batch->directory_ != logDirectory || batch->capBytes_ != capBytes_))
                batch->flush();
            batch->directory_ = logDirectory;
            batch->capBytes_ = capBytes_;
            batch->lines_.insert(batch->lines_.end(), fileLines.begin(), fileLines.end());
        }
        if (echo) {
            std::cout << formatLogLine(level, sourceFile, sourceLine, message, true) << '\n';
            std::cout.flush();
        }
    }
}
