/*
 * Supplies what tests of the running service share: watching another process, occupying the pipe
 * name, bounded requests, and a fixture that ties pipe conversations to log entries. The fixture's
 * methods take a mark, the number of entries so far, before they act, and then look only at
 * entries from that mark on. openPipe, openClient and the two methods above them build on each
 * other, and takeTurn checks one exchange from the received message to its outcome.
 */
#include "ServiceTestSupport.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <thread>

#include "common/ClientText.h"

namespace testing_support {

ProcessWatch::ProcessWatch(DWORD pid)
{
    // SYNCHRONIZE is needed for waiting, the query right for the exit code. For pid 0 the watch
    // stays unopened.
    if (pid != 0)
        process_.reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
}

bool ProcessWatch::ended() const
{
    return waitForEnd(0);
}

bool ProcessWatch::waitForEnd(DWORD boundMs) const
{
    // An unopened watch gives false as well, so check opened() before reading false as "still
    // running".
    return process_ && WaitForSingleObject(process_.get(), boundMs) == WAIT_OBJECT_0;
}

DWORD ProcessWatch::exitCode() const
{
    // This value comes back both for a process still running and for a watch that was never
    // opened.
    DWORD code = STILL_ACTIVE;
    if (process_)
        GetExitCodeProcess(process_.get(), &code);
    return code;
}

// With a maximum of one instance, any further attempt to create this pipe name fails until the
// handle is released.
SquattedPipe::SquattedPipe()
    : handle_(CreateNamedPipeA(defaultPipeName, PIPE_ACCESS_DUPLEX,
                               PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 512, 512,
                               0, nullptr))
{
    if (!handle_)
        creationError_ = GetLastError();
}

// Sends one message and waits, bounded, for the reply; a reply that does not
// come in time is cancelled and counts as none.
bool requestWithin(PipeClient& client, const std::string& message, std::string& reply,
                   DWORD boundMs)
{
    // Atomic because this thread polls it while the other sets it. The plain `answered` is read
    // only after the join.
    std::atomic<bool> done{false};
    bool answered = false;
    std::thread exchange([&] {
        answered = client.request(message, reply);
        done = true;
    });
    const bool inTime = waitUntil([&] { return done.load(); }, boundMs);
    // Makes the blocked pipe call in the thread fail; otherwise the join below could wait without
    // end.
    if (!inTime)
        CancelIoEx(client.handle(), nullptr);
    // The thread uses the caller's client and strings by reference, so it must end before this
    // returns.
    exchange.join();
    return inTime && answered;
}

void RunningServiceTest::TearDown()
{
    // Runs before the fixture's members are destroyed, so the service, its folder and its log are
    // still there to show.
    if (!HasFailure())
        return;
    std::cout << "Velkarn.log:\n";
    for (const LogEntry& entry : entries())
        std::cout << "  " << ::testing::PrintToString(entry) << "\n";
    std::cout << "Service state " << queryServiceState(serviceName) << "\n";
}

bool RunningServiceTest::waitForEntry(const MessageMatch& match, size_t from, DWORD boundMs) const
{
    return waitUntil([&] { return logged(match, from); }, boundMs);
}

std::vector<LogEntry> RunningServiceTest::entriesSince(size_t from) const
{
    const std::vector<LogEntry> all = entries();
    // The entry count itself is a usual mark, and an iterator beyond the end would be invalid.
    if (from >= all.size())
        return {};
    return std::vector<LogEntry>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
}

bool RunningServiceTest::waitForClientLine(size_t from, DWORD boundMs) const
{
    return waitForEntry(startingWith("Client: process "), from, boundMs);
}

void RunningServiceTest::openPipe(PipeClient& client) const
{
    ASSERT_TRUE(client.open(defaultPipeName, 20000)) << "open failed: " << client.lastError();
}

void RunningServiceTest::openClient(PipeClient& client) const
{
    // Taken before the open, since the service may log the connect before open returns.
    const size_t mark = logMark();
    ASSERT_NO_FATAL_FAILURE(openPipe(client));
    ASSERT_TRUE(waitForClientLine(mark));
}

void RunningServiceTest::openServedClient(PipeClient& client) const
{
    ASSERT_NO_FATAL_FAILURE(openClient(client));
    // A finished turn shows that the service has answered this client.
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
    // Must come before the request, or the "Received message" entry could fall in front of the
    // mark.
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

    // Read again after the wait. The outcome must be the last entry of the turn, not merely one of
    // them.
    const std::vector<LogEntry> turn = entriesSince(mark);
    EXPECT_FALSE(turn.empty());
    if (!turn.empty()) {
        EXPECT_EQ(turn.front(), info("Received message: " + escapeClientText(message)));
        EXPECT_EQ(turn.back(), outcome);
    }
    return turn;
}

}  // namespace testing_support
