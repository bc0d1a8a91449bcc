#include "LogEntries.h"

#include "PipeClient.h"
#include "TestSupport.h"

namespace testing_support {

namespace {

const char* const levelTags[] = {"INFO", "WARN", "ERROR"};

// "[LEVEL]\t[source:line]\t" opens every line the logger writes.
bool parseEntryStart(const std::string& line, LogEntry& entry)
{
    for (const char* tag : levelTags) {
        const std::string open = std::string("[") + tag + "]\t[";
        if (line.compare(0, open.size(), open) != 0)
            continue;
        const size_t sourceEnd = line.find("]\t", open.size());
        if (sourceEnd == std::string::npos)
            return false;
        entry.level = tag;
        entry.message = line.substr(sourceEnd + 2);
        return true;
    }
    return false;
}

}  // namespace

bool operator==(const LogEntry& a, const LogEntry& b)
{
    return a.level == b.level && a.message == b.message;
}

void PrintTo(const LogEntry& entry, std::ostream* out)
{
    *out << "[" << entry.level << "] \"" << escapeForDisplay(entry.message) << "\"";
}

LogEntry info(const std::string& message) { return {"INFO", message}; }
LogEntry warn(const std::string& message) { return {"WARN", message}; }
LogEntry error(const std::string& message) { return {"ERROR", message}; }

std::vector<LogEntry> readLogEntries(const std::string& path)
{
    std::string bytes = readFileBytes(path);
    // A line the service is writing at this moment has no line end yet.
    bytes.erase(bytes.find_last_of('\n') == std::string::npos ? 0 : bytes.find_last_of('\n') + 1);

    std::vector<LogEntry> entries;
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find('\n', start);
        std::string line = bytes.substr(start, end - start);
        start = end + 1;
        // The log is written in text mode: every line feed, also one inside a
        // message, reached the file as CR LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        LogEntry entry;
        if (parseEntryStart(line, entry))
            entries.push_back(entry);
        else if (!entries.empty())
            entries.back().message += "\n" + line;
        else
            entries.push_back({"", line});  // not a log line: kept, so that it shows
    }
    return entries;
}

int findEntry(const std::vector<LogEntry>& entries, const std::string& message, size_t from)
{
    for (size_t i = from; i < entries.size(); ++i) {
        if (entries[i].message == message)
            return static_cast<int>(i);
    }
    return -1;
}

int countEntries(const std::vector<LogEntry>& entries, const std::string& message, size_t from)
{
    int count = 0;
    for (size_t i = from; i < entries.size(); ++i) {
        if (entries[i].message == message)
            ++count;
    }
    return count;
}

}  // namespace testing_support
