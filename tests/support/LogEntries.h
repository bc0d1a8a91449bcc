#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

// One log line as the service wrote it: level tag, source and message. A
// message that holds line feeds spans several lines of the file; they are
// joined back into one message here.
struct LogEntry {
    std::string level;  // "INFO", "WARN" or "ERROR"; empty for a line that is no log line
    std::string message;
};

bool operator==(const LogEntry& a, const LogEntry& b);
void PrintTo(const LogEntry& entry, std::ostream* out);

LogEntry info(const std::string& message);
LogEntry warn(const std::string& message);
LogEntry error(const std::string& message);

// The complete entries of a log file; a line still being written is left out.
std::vector<LogEntry> readLogEntries(const std::string& path);
// Index of the first entry at or after `from` whose message is exactly `message`, or -1.
int findEntry(const std::vector<LogEntry>& entries, const std::string& message, size_t from = 0);
int countEntries(const std::vector<LogEntry>& entries, const std::string& message, size_t from = 0);

}  // namespace testing_support
