#include "ServiceTestSupport.h"

#include <algorithm>
#include <iostream>

namespace service_tests {

using testing_support::waitUntil;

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
    std::string bytes = testing_support::readFileBytes(path);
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

ProcessWatch::ProcessWatch(DWORD pid)
{
    if (pid != 0)
        process_ = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
}

ProcessWatch::~ProcessWatch()
{
    if (process_ != nullptr)
        CloseHandle(process_);
}

bool ProcessWatch::ended() const
{
    return waitForEnd(0);
}

bool ProcessWatch::waitForEnd(DWORD boundMs) const
{
    return process_ != nullptr && WaitForSingleObject(process_, boundMs) == WAIT_OBJECT_0;
}

DWORD ProcessWatch::exitCode() const
{
    DWORD code = STILL_ACTIVE;
    if (process_ != nullptr)
        GetExitCodeProcess(process_, &code);
    return code;
}

SquattedPipe::SquattedPipe()
{
    handle_ = CreateNamedPipeA(defaultPipeName, PIPE_ACCESS_DUPLEX,
                               PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 512, 512, 0,
                               nullptr);
    if (handle_ == INVALID_HANDLE_VALUE)
        creationError_ = GetLastError();
}

SquattedPipe::~SquattedPipe()
{
    release();
}

void SquattedPipe::release()
{
    if (handle_ != INVALID_HANDLE_VALUE) {
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
}

void RunningServiceTest::TearDown()
{
    if (!HasFailure())
        return;
    std::cout << "Velkarn.log:\n";
    for (const LogEntry& entry : entries())
        std::cout << "  " << ::testing::PrintToString(entry) << "\n";
    std::cout << "Service state " << testing_support::queryServiceState(testing_support::serviceName)
              << "\n";
}

bool RunningServiceTest::waitForEntry(const std::string& message, size_t from, DWORD boundMs) const
{
    return waitUntil([&] { return findEntry(entries(), message, from) >= 0; }, boundMs);
}

std::vector<LogEntry> RunningServiceTest::entriesSince(size_t from) const
{
    const std::vector<LogEntry> all = entries();
    if (from >= all.size())
        return {};
    return std::vector<LogEntry>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
}

void RunningServiceTest::openClient(PipeClient& client) const
{
    const size_t mark = logMark();
    ASSERT_TRUE(client.open(defaultPipeName, 20000)) << "error " << client.lastError();
    ASSERT_TRUE(waitForEntry("Client connected, processing", mark));
}

void RunningServiceTest::openServedClient(PipeClient& client) const
{
    ASSERT_NO_FATAL_FAILURE(openClient(client));
    takeTurn(client, "x", "Unknown Command!", warn("Unknown Command!"));
}

void RunningServiceTest::openClientAndConnectEdge(PipeClient& client) const
{
    ASSERT_NO_FATAL_FAILURE(openClient(client));
    takeTurn(client, "connect", "Connected to main", info("Connected to main"));
}

std::vector<LogEntry> RunningServiceTest::takeTurn(PipeClient& client, const std::string& message,
                                                   const std::string& reply,
                                                   const LogEntry& outcome) const
{
    const size_t mark = logMark();
    std::string received;
    EXPECT_TRUE(client.request(message, received)) << "error " << client.lastError();
    EXPECT_EQ(escapeForDisplay(received), escapeForDisplay(reply));

    // The reply is written before its log line: wait for the line.
    const bool logged = waitUntil([&] {
        const std::vector<LogEntry> turn = entriesSince(mark);
        return std::find(turn.begin(), turn.end(), outcome) != turn.end();
    });
    EXPECT_TRUE(logged) << "missing log entry " << ::testing::PrintToString(outcome);

    const std::vector<LogEntry> turn = entriesSince(mark);
    EXPECT_FALSE(turn.empty());
    if (!turn.empty()) {
        EXPECT_EQ(turn.front(), info("Received message: " + message));
        EXPECT_EQ(turn.back(), outcome);
    }
    return turn;
}

}  // namespace service_tests
