#pragma once

#include <string>

enum class LogLevel { Info, Warn, Error };

// One log line without its line end. The console form carries ANSI colour for
// WARN and ERROR; the file form never does.
std::string formatLogLine(LogLevel level, const char* sourceFile, int sourceLine,
                          const std::string& message, bool forConsole);

// The name of the log file, appended to the program directory as it is.
extern const char* const logFileName;

class Logger {
public:
    explicit Logger(const std::string& directory);

    void info(const std::string& message, bool echo, const char* sourceFile, int sourceLine) const;
    void warn(const std::string& message, bool echo, const char* sourceFile, int sourceLine) const;
    void error(const std::string& message, bool echo, const char* sourceFile, int sourceLine) const;

    std::string logDirectory;

private:
    void write(LogLevel level, const std::string& message, bool echo, const char* sourceFile,
               int sourceLine) const;
    void appendLine(const std::string& line) const;
};
