#include "common/Logger.h"

#include <windows.h>

#include <fstream>
#include <iostream>

const char* const logFileName = "Velkarn.log";

namespace {

// Both modules' loggers and both service threads write the same file; the C
// runtime's append mode seeks and writes in two steps, so lines written at the
// same moment from one process could overwrite each other without this lock.
SRWLOCK logLock = SRWLOCK_INIT;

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
    // Text-mode append with the runtime's default deny-none sharing: other
    // writers of the log (the installer process, the other module) keep access.
    std::ofstream file(logDirectory + logFileName, std::ios::out | std::ios::app);
    if (!file.is_open())
        return;
    file << line << '\n';
    file.flush();
    file.close();
}
