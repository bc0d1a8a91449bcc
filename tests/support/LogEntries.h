#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

// One line as the program writes it to its log or its console:
// "[LEVEL]\t[source:line]\tmessage", on the console with the colour sequence
// of its level in front and, for WARN and ERROR, the reset sequence behind. A
// message that holds line feeds spans several lines; the readers join them
// back into one entry.
struct LogEntry {
    LogEntry() = default;
    LogEntry(const std::string& level, const std::string& message) : level(level), message(message)
    {
    }

    std::string level;  // "INFO", "WARN" or "ERROR"; empty for a line that is no log line
    std::string message;
    std::string sourceFile;  // as the line names it, without the line number
    int sourceLine = 0;
    std::string colour;  // the escape sequence in front; empty when none
    bool reset = false;  // ends with the colour reset sequence
    std::string timestamp;  // "2026-12-16T18:00:45.123Z" in front of a file line; empty when none
};

// Entries are equal when their level and message are: what the tests expect of
// a line. Source and colour are checked where they matter.
bool operator==(const LogEntry& a, const LogEntry& b);
void PrintTo(const LogEntry& entry, std::ostream* out);

LogEntry info(const std::string& message);
LogEntry warn(const std::string& message);
LogEntry error(const std::string& message);

// Reads one line (without its line end) into entry; false when it is no log line.
// A file line may start with its time and a tab (the LogTimestamps setting):
// kept in entry.timestamp.
bool parseLogLine(const std::string& line, LogEntry& entry);

// The complete entries of a log file; a line still being written is left out.
std::vector<LogEntry> readLogEntries(const std::string& path);
// The entries of a finished process's console output.
std::vector<LogEntry> consoleEntries(const std::string& output);

// What an entry's message must be: the whole text, or with startingWith only its beginning.
struct MessageMatch {
    // A plain text stands for the whole message.
    MessageMatch(const char* text) : text(text) {}
    MessageMatch(const std::string& text) : text(text) {}
    bool matches(const std::string& message) const;

    std::string text;
    bool wholeMessage = true;
};
MessageMatch startingWith(const std::string& text);

// Index of the first entry at or after `from` whose message matches, or -1.
int findEntry(const std::vector<LogEntry>& entries, const MessageMatch& match, size_t from = 0);
int countEntries(const std::vector<LogEntry>& entries, const MessageMatch& match, size_t from = 0);

// Whether `expected` occurs within `entries` in this order, other entries
// between: each expected message is looked for after the one before it, and the
// entry found must have the expected level too. The failure names the first
// entry missing or differing.
::testing::AssertionResult containsInOrder(const std::vector<LogEntry>& entries,
                                           const std::vector<LogEntry>& expected);

}  // namespace testing_support
