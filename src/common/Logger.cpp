#include "common/Logger.h"

#include <windows.h>

#include <iostream>

const char* const logFileName = "Velkarn.log";

namespace {

// Both modules' loggers and both service threads write the same file and the
// same console; this keeps a file line and its console line together and whole.
SRWLOCK logLock = SRWLOCK_INIT;

// Where appenders of the log take their turn: a byte far beyond any real log.
const DWORD appendLockOffsetHigh = 0x7FFFFFFF;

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

Logger::Logger(const std::string& directory) : logDirectory(directory) {}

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
}

void Logger::write(LogLevel level, const std::string& message, bool echo, const char* sourceFile,
                   int sourceLine) const
{
    const std::string fileLine = formatLogLine(level, sourceFile, sourceLine, message, false);
    AcquireSRWLockExclusive(&logLock);
    appendLine(fileLine);
    if (echo) {
        std::cout << formatLogLine(level, sourceFile, sourceLine, message, true) << '\n';
        std::cout.flush();
    }
    ReleaseSRWLockExclusive(&logLock);
}

void Logger::appendLine(const std::string& line) const
{
    const std::string path = logDirectory + logFileName;
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    // The installer and the service are separate processes appending to the same
    // file; finding the end and writing there must be one step, or two lines can
    // land on the same offset and one overwrites the other. A lock on a range far
    // past any real data serialises the appenders without blocking readers.
    OVERLAPPED lockRange = {};
    lockRange.OffsetHigh = appendLockOffsetHigh;
    const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockRange) != FALSE;
    LARGE_INTEGER end = {};
    if (SetFilePointerEx(file, end, nullptr, FILE_END)) {
        const std::string text = toTextMode(line + "\n");
        DWORD written = 0;
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    if (locked)
        UnlockFileEx(file, 0, 1, 0, &lockRange);
    CloseHandle(file);
}
