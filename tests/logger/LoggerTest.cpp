// The log writer against the real file system and a captured standard output.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CaseName.h"
#include "LogEntries.h"
#include "LogFileLock.h"
#include "TestSupport.h"
#include "VelkarnModule.h"
#include "common/LogBudget.h"
#include "common/LogFile.h"
#include "common/Logger.h"

// Edge control's own logger, defined beside it in module N3NHelper.
namespace N3NHelper {
extern Logger logger;
}

namespace {

using namespace testing_support;

using LogOperation = void (Logger::*)(const std::string&, bool, const char*, int) const;

struct LevelCase {
    const char* name;
    LogOperation operation;
    const char* fileLine;     // without its line end
    const char* consoleLine;  // without its line end
};

class LoggerLevel : public ::testing::TestWithParam<LevelCase> {
protected:
    TempFolder folder{"logger level"};
    Logger logger{folder.path()};
    std::string logPath() const { return folder.path() + "Velkarn.log"; }

    // Logs the case's line once; returns what reached the console.
    std::string logOnce(bool echo) const
    {
        ConsoleCapture capture;
        (logger.*GetParam().operation)("Service started successfully.", echo, "src/Velkarn.cpp", 75);
        return capture.text();
    }
};

TEST_P(LoggerLevel, FileLineIsPlainAndConsoleLineColoursWarnAndError)
{
    const std::string console = logOnce(true);
    EXPECT_EQ(readFileBytes(logPath()), std::string(GetParam().fileLine) + "\r\n");
    EXPECT_EQ(console, std::string(GetParam().consoleLine) + "\n");
}

TEST_P(LoggerLevel, WithoutEchoOnlyTheFileLineIsWritten)
{
    const std::string console = logOnce(false);
    EXPECT_EQ(readFileBytes(logPath()), std::string(GetParam().fileLine) + "\r\n");
    EXPECT_EQ(console, "");
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LoggerLevel,
    ::testing::Values(
        LevelCase{"Info", &Logger::info, "[INFO]\t[src/Velkarn.cpp:75]\tService started successfully.",
                  "[INFO]\t[src/Velkarn.cpp:75]\tService started successfully."},
        LevelCase{"Warn", &Logger::warn, "[WARN]\t[src/Velkarn.cpp:75]\tService started successfully.",
                  "\033[1;33m[WARN]\t[src/Velkarn.cpp:75]\tService started successfully.\033[0m"},
        LevelCase{"Error", &Logger::error, "[ERROR]\t[src/Velkarn.cpp:75]\tService started successfully.",
                  "\033[1;31m[ERROR]\t[src/Velkarn.cpp:75]\tService started successfully.\033[0m"}),
    testing_support::CaseName());

TEST(Logger, LinesOfEveryRunAreAppendedBelowEarlierOnes)
{
    TempFolder folder("logger append");
    const std::string logPath = folder.path() + "Velkarn.log";
    writeFileBytes(logPath, "[INFO]\t[old.cpp:1]\tfrom an earlier run\r\n");
    {
        ConsoleCapture quiet;
        Logger firstRun(folder.path());
        firstRun.info("first run", true, "a.cpp", 10);
        firstRun.error("first run failed", true, "a.cpp", 11);
    }
    {
        ConsoleCapture quiet;
        Logger secondRun(folder.path());
        secondRun.warn("second run", true, "b.cpp", 20);
    }
    EXPECT_EQ(readFileBytes(logPath),
              "[INFO]\t[old.cpp:1]\tfrom an earlier run\r\n"
              "[INFO]\t[a.cpp:10]\tfirst run\r\n"
              "[ERROR]\t[a.cpp:11]\tfirst run failed\r\n"
              "[WARN]\t[b.cpp:20]\tsecond run\r\n");
}

// What a failed operation logged as its reason: the first ERROR line of the
// thread it runs on, whichever logger wrote it, not a later consequence, not a
// warning and not another thread's line.
TEST(ErrorLineCapture, KeepsTheFirstErrorLineOfItsOwnThread)
{
    TempFolder folder("logger capture");
    const Logger log(folder.path());
    const ErrorLineCapture capture;
    log.info("a step", false, "a.cpp", 1);
    log.warn("a warning", false, "a.cpp", 2);
    EXPECT_EQ(capture.firstLine(), "");

    std::thread other([&] { log.error("another thread's failure", false, "b.cpp", 3); });
    other.join();
    EXPECT_EQ(capture.firstLine(), "");

    log.error("the cause", false, "a.cpp", 4);
    N3NHelper::logger.errorNotReported("a consequence", false, "c.cpp", 5);
    EXPECT_EQ(capture.firstLine(), "the cause");
}

// An operation inside another has its own reason; the outer one does not see it.
TEST(ErrorLineCapture, AnInnerCaptureKeepsItsLinesFromTheOuterOne)
{
    TempFolder folder("logger capture nested");
    const Logger log(folder.path());
    const ErrorLineCapture outer;
    {
        const ErrorLineCapture inner;
        log.error("inner failure", false, "a.cpp", 1);
        EXPECT_EQ(inner.firstLine(), "inner failure");
    }
    EXPECT_EQ(outer.firstLine(), "");
    log.error("outer failure", false, "a.cpp", 2);
    EXPECT_EQ(outer.firstLine(), "outer failure");
}

// Asked for, the time of each append and a tab open every file line of every
// logger of the process; the rest of the line and the console stay as they are.
TEST(Logger, TimestampsOpenEveryFileLineWhenAskedAndNeverTheConsole)
{
    TempFolder folder("logger timestamps");
    const Logger logger(folder.path());
    SYSTEMTIME before = {};
    GetSystemTime(&before);
    std::string console;
    setLogFileTimestamps(true);
    {
        ConsoleCapture capture;
        logger.info("first", true, "a.cpp", 1);
        logger.warn("second", true, "a.cpp", 2);
        console = capture.text();
    }
    setLogFileTimestamps(false);
    logger.info("third", false, "a.cpp", 3);
    SYSTEMTIME after = {};
    GetSystemTime(&after);

    EXPECT_EQ(console, "[INFO]\t[a.cpp:1]\tfirst\n\033[1;33m[WARN]\t[a.cpp:2]\tsecond\033[0m\n");
    const std::vector<std::string> lines = readLines(folder.path() + "Velkarn.log");
    ASSERT_EQ(lines.size(), 3u);
    const std::string earliest = formatLogTimestamp(before);
    const std::string latest = formatLogTimestamp(after);
    const std::string stamp = "0000-00-00T00:00:00.000Z\t";
    std::string previous = earliest;
    const std::vector<std::string> rest = {"[INFO]\t[a.cpp:1]\tfirst", "[WARN]\t[a.cpp:2]\tsecond"};
    for (size_t i = 0; i < rest.size(); ++i) {
        ASSERT_EQ(lines[i].size(), stamp.size() + rest[i].size()) << lines[i];
        EXPECT_EQ(lines[i].substr(stamp.size()), rest[i]);
        const std::string time = lines[i].substr(0, stamp.size() - 1);
        EXPECT_EQ(lines[i][stamp.size() - 1], '\t');
        for (size_t c = 0; c < time.size(); ++c) {
            if (std::isdigit(static_cast<unsigned char>(stamp[c])))
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(time[c]))) << time;
            else
                EXPECT_EQ(time[c], stamp[c]) << time;
        }
        // The fixed width makes the text order the time order.
        EXPECT_GE(time, previous);
        EXPECT_LE(time, latest);
        previous = time;
    }
    EXPECT_EQ(lines[2], "[INFO]\t[a.cpp:3]\tthird");
}

TEST(Logger, MessageWithLineBreakIsWrittenUnchanged)
{
    TempFolder folder("logger break");
    Logger logger(folder.path());
    std::string console;
    {
        ConsoleCapture capture;
        logger.info("first part\nsecond part", true, "a.cpp", 3);
        console = capture.text();
    }
    // The file is written in text mode: every line feed, the message's own too, ends in CR LF.
    EXPECT_EQ(readFileBytes(folder.path() + "Velkarn.log"), "[INFO]\t[a.cpp:3]\tfirst part\r\nsecond part\r\n");
    EXPECT_EQ(console, "[INFO]\t[a.cpp:3]\tfirst part\nsecond part\n");
}

// Ways the log file cannot be opened for appending.
enum class Unwritable { ReadOnlyFile, HeldWithoutWriteSharing, MissingDirectory };

struct UnwritableCase {
    const char* name;
    Unwritable kind;
};

class LoggerUnwritable : public ::testing::TestWithParam<UnwritableCase> {};

// The file line is lost without a word; the console line is still written.
TEST_P(LoggerUnwritable, OnlyTheFileLineIsLost)
{
    TempFolder folder("logger unwritable");
    std::string directory = folder.path();
    const std::string logPath = directory + "Velkarn.log";
    writeFileBytes(logPath, "kept\r\n");
    UniqueFileHandle holder;
    bool fileRefusesWrites = true;
    switch (GetParam().kind) {
    case Unwritable::ReadOnlyFile:
        ASSERT_TRUE(SetFileAttributesA(logPath.c_str(), FILE_ATTRIBUTE_READONLY));
        fileRefusesWrites = !opensForAppending(logPath);
        break;
    case Unwritable::HeldWithoutWriteSharing:
        holder.reset(CreateFileA(logPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder) << GetLastError();
        break;
    case Unwritable::MissingDirectory:
        directory += "missing\\";
        break;
    }

    Logger logger(directory);
    std::string console;
    {
        ConsoleCapture capture;
        EXPECT_NO_THROW(logger.error("Lost line", true, "a.cpp", 5));
        console = capture.text();
    }
    holder.reset();

    EXPECT_EQ(console, "\033[1;31m[ERROR]\t[a.cpp:5]\tLost line\033[0m\n");
    EXPECT_FALSE(fileExists(folder.path() + "missing\\"));
    if (!fileRefusesWrites)
        GTEST_SKIP() << "this account may write a read-only file here; the file line cannot be lost";
    EXPECT_EQ(readFileBytes(logPath), "kept\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoggerUnwritable,
    ::testing::Values(UnwritableCase{"ReadOnlyFile", Unwritable::ReadOnlyFile},
                      UnwritableCase{"HeldWithoutWriteSharing", Unwritable::HeldWithoutWriteSharing},
                      UnwritableCase{"MissingDirectory", Unwritable::MissingDirectory}),
    testing_support::CaseName());

TEST(Logger, EmptyDirectoryWritesTheBareNameInTheCurrentDirectory)
{
    TempFolder folder("logger current directory");
    char previous[MAX_PATH] = {};
    ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryA(folder.path().c_str()));
    {
        ConsoleCapture quiet;
        Logger logger("");
        logger.info("relative", true, "a.cpp", 1);
    }
    SetCurrentDirectoryA(previous);
    EXPECT_EQ(readFileBytes(folder.path() + "Velkarn.log"), "[INFO]\t[a.cpp:1]\trelative\r\n");
}

// Both modules' loggers write <test folder>\Velkarn.log; lines written at the
// same time from two threads must each arrive whole, in the file and on the console.
TEST(Logger, ConcurrentLinesOfBothModulesArriveWhole)
{
    const std::string logPath = testDirectory() + "Velkarn.log";
    ASSERT_EQ(Velkarn::logger.logDirectory, testDirectory());
    ASSERT_EQ(N3NHelper::logger.logDirectory, testDirectory());
    removeFile(logPath);

    const int linesPerThread = 2000;
    std::vector<std::string> expected;
    auto writeLines = [&](const Logger& logger, const char* sourceFile) {
        for (int i = 0; i < linesPerThread; ++i)
            logger.info("line " + std::to_string(i) + " of many from " + sourceFile, true, sourceFile, i);
    };
    for (const char* sourceFile : {"src/Velkarn.cpp", "src/n3n/N3NHelper.cpp"}) {
        for (int i = 0; i < linesPerThread; ++i)
            expected.push_back(formatLogLine(LogLevel::Info, sourceFile, i,
                                             "line " + std::to_string(i) + " of many from " + sourceFile,
                                             false));
    }
    std::sort(expected.begin(), expected.end());

    std::string console;
    {
        ConsoleCapture capture;
        std::thread velkarn([&] { writeLines(Velkarn::logger, "src/Velkarn.cpp"); });
        std::thread n3n([&] { writeLines(N3NHelper::logger, "src/n3n/N3NHelper.cpp"); });
        velkarn.join();
        n3n.join();
        console = capture.text();
    }

    std::vector<std::string> fileLines = readLines(logPath);
    std::sort(fileLines.begin(), fileLines.end());
    EXPECT_TRUE(fileLines == expected) << "file lines mixed, lost or doubled: " << fileLines.size()
                                       << " lines";

    std::vector<std::string> consoleLines;
    std::istringstream consoleText(console);
    for (std::string line; std::getline(consoleText, line);)
        consoleLines.push_back(line);
    std::sort(consoleLines.begin(), consoleLines.end());
    EXPECT_TRUE(consoleLines == expected) << "console lines mixed, lost or doubled: " << consoleLines.size()
                                          << " lines";
    removeFile(logPath);
}

// A line never waits on the reader: it returns with its console line written,
// and once the lock is gone lines reach the file again.
TEST(Logger, AReadersLockNeverHoldsUpALine)
{
    TempFolder folder("logger reader lock");
    const std::string logPath = folder.path() + "Velkarn.log";
    writeFileBytes(logPath, "kept\r\n");
    Logger logger(folder.path());
    ReaderLock reader(logPath);
    ASSERT_TRUE(reader.locked()) << GetLastError();

    std::string console;
    std::atomic<bool> returned{false};
    std::thread writer([&] {
        ConsoleCapture capture;
        logger.error("while locked", true, "a.cpp", 5);
        console = capture.text();
        returned = true;
    });
    // Bounded poll, no timing: a line that waited on the lock would never return.
    const bool returnedWhileLocked = waitUntil([&] { return returned.load(); }, 5000);
    reader.release();
    writer.join();
    EXPECT_TRUE(returnedWhileLocked);
    EXPECT_EQ(console, "\033[1;31m[ERROR]\t[a.cpp:5]\twhile locked\033[0m\n");

    {
        ConsoleCapture quiet;
        logger.info("after the lock", true, "a.cpp", 6);
    }
    // Windows refuses the locked line's write (33), Wine writes it all the same
    // (it does not enforce byte-range locks on writes): either way at most once.
    std::vector<std::string> lines = readLines(logPath);
    if (lines.size() == 3u) {
        EXPECT_EQ(lines[1], "[ERROR]\t[a.cpp:5]\twhile locked");
    }
    ASSERT_GE(lines.size(), 2u);
    EXPECT_LE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "kept");
    EXPECT_EQ(lines.back(), "[INFO]\t[a.cpp:6]\tafter the lock");
}

// The WARN line in front of the first line that reaches the file again, with
// the number of lines that did not: "N log lines were dropped".
void expectDroppedLinesNotice(const std::string& line, size_t dropped)
{
    LogEntry entry;
    ASSERT_TRUE(parseLogLine(line, entry)) << line;
    EXPECT_EQ(entry, warn(std::to_string(dropped) + " log lines were dropped"));
    EXPECT_EQ(entry.sourceFile, "src/common/Logger.cpp");
}

// A holder that denies delete sharing keeps the file from being turned: lines
// are dropped at twice the cap and counted, and the count opens the new file,
// in the file only, once the holder has gone.
// Lines logged together reach the file in one append when the batch ends, or
// when its thread is about to wait; the console has each at once, and an inner
// batch appends nothing of its own.
TEST(LogLineBatch, LinesReachTheFileTogetherWhenTheOutermostBatchEndsOrItsThreadWaits)
{
    TempFolder folder("logger batch");
    const std::string logPath = folder.path() + "Velkarn.log";
    const Logger logger(folder.path());
    logger.info("before", false, "a.cpp", 1);
    const std::vector<std::string> before = {"[INFO]\t[a.cpp:1]\tbefore"};
    const std::vector<std::string> gathered = {"[INFO]\t[a.cpp:1]\tbefore", "[INFO]\t[a.cpp:2]\tfirst",
                                               "[WARN]\t[a.cpp:3]\tsecond"};
    std::string console;
    {
        const LogLineBatch outer;
        ConsoleCapture capture;
        logger.info("first", true, "a.cpp", 2);
        {
            const LogLineBatch inner;
            logger.warn("second", false, "a.cpp", 3);
        }
        EXPECT_EQ(readLines(logPath), before);
        console = capture.text();
        LogLineBatch::appendGathered();
        EXPECT_EQ(readLines(logPath), gathered);
        logger.info("third", false, "a.cpp", 4);
        EXPECT_EQ(readLines(logPath), gathered);
    }
    EXPECT_EQ(console, "[INFO]\t[a.cpp:2]\tfirst\n");
    std::vector<std::string> all = gathered;
    all.push_back("[INFO]\t[a.cpp:4]\tthird");
    EXPECT_EQ(readLines(logPath), all);
}

// A batch holds one file's lines: a line for another file sends the first
// file's lines on their way.
TEST(LogLineBatch, ALineForAnotherFileAppendsTheLinesBeforeIt)
{
    TempFolder first("logger batch first");
    TempFolder second("logger batch second");
    const Logger firstLogger(first.path());
    const Logger secondLogger(second.path());
    const LogLineBatch batch;
    firstLogger.info("one", false, "a.cpp", 1);
    secondLogger.info("two", false, "a.cpp", 2);
    EXPECT_EQ(readLines(first.path() + "Velkarn.log"), std::vector<std::string>{"[INFO]\t[a.cpp:1]\tone"});
    EXPECT_EQ(readLines(second.path() + "Velkarn.log"), std::vector<std::string>{});
}

TEST(LoggerDroppedLines, AreCountedAtTheHardCapAndAnnouncedBeforeTheNextLine)
{
    TempFolder folder("logger hard cap");
    const std::string logPath = folder.path() + "Velkarn.log";
    const std::uint64_t cap = 4096;
    const Logger logger(folder.path(), cap);
    UniqueFileHandle holder(CreateFileA(logPath.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0,
                                        nullptr));
    ASSERT_TRUE(holder) << GetLastError();
    const int sent = 400;  // about 14 KiB of lines
    for (int i = 0; i < sent; ++i)
        logger.info("line " + std::to_string(i) + " while the log is held", false, "a.cpp", i);
    holder.reset();

    const std::vector<std::string> held = readLines(logPath);
    EXPECT_LE(readFileBytes(logPath).size(), 2 * cap);
    ASSERT_LT(held.size(), static_cast<size_t>(sent));
    for (size_t i = 0; i < held.size(); ++i)
        ASSERT_EQ(held[i], formatLogLine(LogLevel::Info, "a.cpp", static_cast<int>(i),
                                         "line " + std::to_string(i) + " while the log is held", false));

    std::string console;
    {
        ConsoleCapture capture;
        logger.info("after the holder", true, "a.cpp", 1000);
        console = capture.text();
    }
    EXPECT_EQ(console, "[INFO]\t[a.cpp:1000]\tafter the holder\n");
    EXPECT_EQ(readLines(logPath + ".1"), held);
    const std::vector<std::string> after = readLines(logPath);
    ASSERT_EQ(after.size(), 2u);
    expectDroppedLinesNotice(after[0], sent - held.size());
    EXPECT_EQ(after[1], "[INFO]\t[a.cpp:1000]\tafter the holder");

    logger.info("and the next", false, "a.cpp", 1001);
    EXPECT_EQ(readLines(logPath).size(), 3u) << "the count was announced twice";
}

// Lines lost because the file could not be opened count as dropped too.
TEST(LoggerDroppedLines, IncludeLinesLostToAHolderThatDeniesWriting)
{
    TempFolder folder("logger lost lines");
    const std::string logPath = folder.path() + "Velkarn.log";
    writeFileBytes(logPath, "kept\r\n");
    const Logger logger(folder.path());
    UniqueFileHandle holder(CreateFileA(logPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder) << GetLastError();
    for (int i = 0; i < 3; ++i)
        logger.error("lost", false, "a.cpp", i);
    holder.reset();
    logger.info("after the holder", false, "a.cpp", 9);

    const std::vector<std::string> lines = readLines(logPath);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "kept");
    expectDroppedLinesNotice(lines[1], 3);
    EXPECT_EQ(lines[2], "[INFO]\t[a.cpp:9]\tafter the holder");
}

// Both modules' loggers write the one file: the file learns of every line it
// missed in one notice, in front of the first line that reaches it, whichever
// logger lost them and whichever writes next.
TEST(LoggerDroppedLines, AreCountedOnceForTheFileAcrossLoggers)
{
    TempFolder folder("logger two modules");
    const std::string logPath = folder.path() + "Velkarn.log";
    writeFileBytes(logPath, "kept\r\n");
    const Logger service(folder.path());
    const Logger edgeControl(folder.path());
    UniqueFileHandle holder(CreateFileA(logPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder) << GetLastError();
    service.info("lost 1", false, "a.cpp", 1);
    edgeControl.info("lost 2", false, "b.cpp", 2);
    service.info("lost 3", false, "a.cpp", 3);
    holder.reset();
    edgeControl.info("after the holder", false, "b.cpp", 4);
    service.info("and the next", false, "a.cpp", 5);

    const std::vector<std::string> lines = readLines(logPath);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "kept");
    expectDroppedLinesNotice(lines[1], 3);
    EXPECT_EQ(lines[2], "[INFO]\t[b.cpp:4]\tafter the holder");
    EXPECT_EQ(lines[3], "[INFO]\t[a.cpp:5]\tand the next");
}

// Lines charged to a client's budget: those beyond it are left out, through
// any logger, and counted; the count, naming the client, comes before the next
// line of that client that is written. Lines charged to no one are never cut.
TEST(LoggerClientBudget, LeavesOutLinesBeyondItAndTellsOfThemBeforeTheNextOne)
{
    TempFolder folder("logger client budget");
    const std::string logPath = folder.path() + "Velkarn.log";
    const Logger service(folder.path());
    const Logger edgeControl(folder.path());
    const std::string line(78, 'x');  // with its tag, source and line end, a line of 100 bytes
    // Three lines at once, then 100 bytes a second, on a clock of the test's own.
    std::uint64_t nowMs = 0;
    LogBudget budget(300, 100, [&nowMs] { return nowMs; });
    budget.setClient("process 42 (flood.exe), user VM\\mallory");

    chargeLogTo(&budget);
    const int sent = 10;
    for (int i = 0; i < sent; ++i)
        (i % 2 == 0 ? service : edgeControl).info(line, false, "a.cpp", 1000 + i);
    chargeLogTo(nullptr);
    service.info("charged to no one", false, "a.cpp", 1);
    nowMs += 3000;  // room for the next line and the notice in front of it
    chargeLogTo(&budget);
    service.info("after the flood", false, "a.cpp", 2);
    chargeLogTo(nullptr);

    const std::vector<LogEntry> logged = readLogEntries(logPath);
    ASSERT_GE(logged.size(), 5u);
    size_t kept = 0;
    while (kept < logged.size() && logged[kept].message == line)
        ++kept;
    EXPECT_EQ(kept, 3u);
    ASSERT_EQ(logged.size(), kept + 3) << readFileBytes(logPath);
    EXPECT_EQ(logged[kept], info("charged to no one"));
    EXPECT_EQ(
        logged[kept + 1],
        warn(std::to_string(sent - kept) + " log lines (" + std::to_string((sent - kept) * 100) +
             " bytes) of client process 42 (flood.exe), user VM\\mallory were left out"));
    EXPECT_EQ(logged[kept + 2], info("after the flood"));
}

}  // namespace
