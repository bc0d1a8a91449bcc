/*
 * Helpers for tests that talk to the running service over its pipe and judge it by its log. The
 * log is read anew at each look, and a position taken before an action marks off the entries that
 * follow it. The client openers wait for the connect line, and two of them go on to takeTurn,
 * which checks the reply and the log together. Two handle owners, for a process and for a pipe
 * instance, close what they hold on destruction.
 */
#include "ServiceTestSupport.h"

#include <algorithm>
#include <iostream>

#include "common/ClientText.h"

namespace service_tests {

using testing_support::waitUntil;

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
    // Also the answer when no process was opened, so STILL_ACTIVE alone does not prove that one is
    // running.
    DWORD code = STILL_ACTIVE;
    if (process_ != nullptr)
        GetExitCodeProcess(process_, &code);
    return code;
}

SquattedPipe::SquattedPipe()
{
    // The instance limit of 1 makes any further creation under this name fail until release()
    // closes the handle.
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
    // A mark at the end of the log gives an empty result: with 5 entries, from 5 returns none and
    // from 3 returns the last two.
    if (from >= all.size())
        return {};
    return std::vector<LogEntry>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
}

bool RunningServiceTest::waitForClientLine(size_t from, DWORD boundMs) const
{
    return waitUntil(
        [&] {
            const std::vector<LogEntry> since = entriesSince(from);
            return std::any_of(since.begin(), since.end(), [](const LogEntry& entry) {
                return entry.message.rfind("Client: process ", 0) == 0;
            });
        },
        boundMs);
}

void RunningServiceTest::openClient(PipeClient& client) const
{
    // Taken before the open, since the service may log the client before open() returns; a later
    // mark could miss that line.
    const size_t mark = logMark();
    ASSERT_TRUE(client.open(defaultPipeName, 20000)) << "error " << client.lastError();
    ASSERT_TRUE(waitForClientLine(mark));
}

void RunningServiceTest::openServedClient(PipeClient& client) const
{
    ASSERT_NO_FATAL_FAILURE(openClient(client));
    // An unknown command gets an answer without touching the edge, which proves that the
    // conversation is being served.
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

    // Read again after the wait, so that the checks below see whatever has been logged by now. An
    // entry after the outcome fails the turn.
    const std::vector<LogEntry> turn = entriesSince(mark);
    EXPECT_FALSE(turn.empty());
    if (!turn.empty()) {
        EXPECT_EQ(turn.front(), info("Received message: " + escapeClientText(message)));
        EXPECT_EQ(turn.back(), outcome);
    }
    return turn;
}

}  // namespace service_tests
