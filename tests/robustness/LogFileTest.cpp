// The installed service and its log file: a reader who locks the file, and the
// turn of the file at its real cap, a client's share of it and the edges it starts.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogFileLock.h"
#include "ServiceTestSupport.h"
#include "common/LogBudget.h"
#include "common/LogFile.h"

namespace {

using namespace testing_support;

// How long a client may wait for its reply, and the stop for SERVICE_STOPPED,
// while the log is locked: bounded polls, not timings. The service's own bound
// on its stop is longer, so a service that hangs in the logger fails here.
const DWORD lockedLogBoundMs = 2000;

class ServiceLogFile : public RunningServiceTest {
protected:
    // Locks the log; the service may hold the append lock for a moment while it writes a line.
    std::unique_ptr<ReaderLock> lockLog()
    {
        std::unique_ptr<ReaderLock> reader;
        waitUntil([&] {
            reader = std::make_unique<ReaderLock>(service().logPath());
            return reader->locked();
        });
        return reader;
    }
};

// Wine does not enforce byte-range locks on writes (Windows fails them with 33),
// so under Wine the locked lines still reach the file; what is tested is that
// the service never waits on the reader.
TEST_F(ServiceLogFile, AReadersLockFreezesNeitherClientsNorTheStop)
{
    ASSERT_TRUE(service().installAndWaitForPipe()) << service().installReport();
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openServedClient(client));

    std::unique_ptr<ReaderLock> reader = lockLog();
    ASSERT_TRUE(reader->locked()) << GetLastError();
    std::string reply;
    EXPECT_TRUE(requestWithin(client, "while the log is locked", reply, lockedLogBoundMs));
    EXPECT_EQ(reply, "Unknown Command!");
    reader->release();
    const size_t mark = logMark();
    EXPECT_TRUE(requestWithin(client, "after the lock", reply, lockedLogBoundMs));
    EXPECT_TRUE(waitForEntry("Received message: after the lock", mark));
    client.close();

    reader = lockLog();
    ASSERT_TRUE(reader->locked()) << GetLastError();
    EXPECT_TRUE(sendStopControl(serviceName)) << GetLastError();
    EXPECT_TRUE(waitForServiceStopped(lockedLogBoundMs))
        << "state " << queryServiceState(serviceName);
}

std::uint64_t fileSize(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Velkarn.log one step short of its real cap, then messages past it: the file
// is turned once and the two files hold every line once, in order.
TEST_F(ServiceLogFile, PassingTheCapTurnsTheLogWithoutLosingALine)
{
    const std::uint64_t headroom = 16 * 1024;
    std::string prefill;
    std::vector<std::string> prefillLines;
    for (int i = 0; prefill.size() < logFileSizeCap - headroom; ++i) {
        prefillLines.push_back("[INFO]\t[earlier.cpp:" + std::to_string(i) + "]\tan earlier line " +
                               std::to_string(i));
        prefill += prefillLines.back() + "\r\n";
    }
    writeFileBytes(service().logPath(), prefill);
    ASSERT_TRUE(service().installAndWaitForPipe()) << service().installReport();

    // 64 messages of 400 bytes log about 28 KiB: past the headroom, far short of a second turn.
    const int messageCount = 64;
    std::vector<std::string> messages;
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClient(client));
    for (int i = 0; i < messageCount; ++i) {
        std::string message = "message " + std::to_string(i) + " ";
        message.resize(400, 'x');
        messages.push_back(message);
        std::string reply;
        ASSERT_TRUE(client.request(message, reply)) << "error " << client.lastError();
        ASSERT_EQ(reply, "Unknown Command!");
    }
    client.close();
    ASSERT_TRUE(service().stopService());

    const std::string turnedPath = service().logPath() + ".1";
    ASSERT_TRUE(fileExists(turnedPath)) << "the log was never turned";
    EXPECT_LE(readFileBytes(turnedPath).size(), logFileSizeCap);
    std::vector<std::string> lines = readLines(turnedPath);
    std::vector<LogEntry> logged = readLogEntries(turnedPath);
    const size_t turnedEntries = logged.size();
    for (const std::string& line : readLines(service().logPath()))
        lines.push_back(line);
    for (const LogEntry& entry : service().logEntries())
        logged.push_back(entry);
    ASSERT_GT(logged.size(), turnedEntries) << "nothing was written after the turn";

    // The earlier lines open the turned file, all of them, in order.
    ASSERT_GE(lines.size(), prefillLines.size());
    EXPECT_TRUE(std::equal(prefillLines.begin(), prefillLines.end(), lines.begin()));
    // Nothing torn: every line is an entry of its own. Then every message's
    // line, once each, in the order sent.
    EXPECT_EQ(logged.size(), lines.size());
    size_t next = 0;
    for (size_t i = prefillLines.size(); i < logged.size(); ++i) {
        if (logged[i].message.rfind("Received message: ", 0) != 0)
            continue;
        ASSERT_LT(next, messages.size())
            << "entry " << i << ": " << ::testing::PrintToString(logged[i]);
        EXPECT_EQ(logged[i], info("Received message: " + messages[next])) << "entry " << i;
        ++next;
    }
    EXPECT_EQ(next, messages.size());
}

// A client that floods the pipe with 512 control bytes at a time (each logged
// as about 2 KiB) gets its share of the log, no more: the lines before the
// flood stay, and the flood is counted with the client named. Unbounded, these
// messages alone would add about 2.5 MiB.
TEST_F(ServiceLogFile, AFloodGetsItsClientsShareOfTheLogAndIsCountedNamingTheClient)
{
    ASSERT_TRUE(service().installAndWaitForPipe()) << service().installReport();
    const std::vector<LogEntry> before = entries();
    const std::uint64_t sizeBefore = readFileBytes(service().logPath()).size();

    const int messages = 1200;
    const std::string flood(512, '\x01');
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClient(client));
    for (int i = 0; i < messages; ++i) {
        std::string reply;
        ASSERT_TRUE(client.request(flood, reply))
            << "message " << i << ", error " << client.lastError();
    }
    client.close();
    const std::uint64_t added = readFileBytes(service().logPath()).size() - sizeBefore;
    EXPECT_LT(added, clientLogBurstBytes + clientLogBurstBytes / 4);
    EXPECT_FALSE(fileExists(service().logPath() + ".1"));

    // The next line of the same account (every Wine process runs under one)
    // comes once the budget has earned it, after the count.
    const std::string leftOut = " log lines (";
    const std::string named = " bytes) of client process " + std::to_string(GetCurrentProcessId()) +
                              " (log_file_tests.exe), user ";
    const bool counted = waitUntil([&] {
        PipeClient next;
        std::string reply;
        if (next.open(defaultPipeName, 5000))
            next.request("status", reply);
        for (const LogEntry& entry : entries())
            if (entry.level == "WARN" && entry.message.find(leftOut) != std::string::npos &&
                entry.message.find(named) != std::string::npos)
                return true;
        return false;
    });
    EXPECT_TRUE(counted);
    const std::vector<LogEntry> after = entries();
    ASSERT_GE(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
}

// What an edge writes is charged to the share of the account whose connect
// started it, as well as to the edge's own line budget: with that share spent,
// connects in a loop grow the log no faster than the share's 1 KiB a second
// (its notices included; they are charged too). Each edge here writes 100
// lines at once, within its own budget: charged to no one they would add
// about 6 KiB a connect, some 3 KiB a second.
TEST_F(ServiceLogFile, ConnectsInALoopWithTheShareSpentGrowTheLogByAtMostTheSharesKiBASecond)
{
    ASSERT_TRUE(service().installAndWaitForPipe()) << service().installReport();
    service().setEdgeMode("output-lines=100\n");

    // Spent once a message's line (about 2 KiB) no longer reaches the log.
    const std::string flood(512, '\x01');
    const std::uint64_t floodLineBytes = 2000;
    PipeClient flooding;
    ASSERT_NO_FATAL_FAILURE(openClient(flooding));
    bool spent = false;
    for (int i = 0; i < 2000 && !spent; ++i) {
        const std::uint64_t before = fileSize(service().logPath());
        std::string reply;
        ASSERT_TRUE(flooding.request(flood, reply)) << "message " << i << ", error " << flooding.lastError();
        spent = fileSize(service().logPath()) - before < floodLineBytes;
    }
    ASSERT_TRUE(spent) << "the share never ran out";
    flooding.close();

    // What the share may have left when it refused that line: less than the
    // line and the notice that would have come with it.
    const std::uint64_t leftInShare = 3 * 1024;
    const ULONGLONG loopMs = 12000;
    const std::uint64_t sizeBefore = fileSize(service().logPath());
    const ULONGLONG start = GetTickCount64();
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClient(client));
    int connects = 0;
    for (; GetTickCount64() - start < loopMs; ++connects) {
        std::string reply;
        ASSERT_TRUE(client.request("connect", reply)) << "connect " << connects << ", error " << client.lastError();
        ASSERT_EQ(reply, "Connected to main");
    }
    // The last edge's lines are all logged once its disconnect is answered.
    std::string reply;
    ASSERT_TRUE(client.request("disconnect", reply)) << client.lastError();
    ASSERT_EQ(reply, "Disconnected");
    const std::uint64_t added = fileSize(service().logPath()) - sizeBefore;
    const std::uint64_t seconds = (GetTickCount64() - start + 999) / 1000;
    ASSERT_GE(connects, 4);
    EXPECT_LE(added, seconds * clientLogBytesPerSecond + leftInShare)
        << connects << " connects in " << seconds << " s";
}

}  // namespace
