// The log writer against the real file system and a captured standard output.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "VelkarnModule.h"
#include "common/Logger.h"

// Edge control's own logger, defined beside it in module N3NHelper.
namespace N3NHelper {
extern Logger logger;
}

namespace {

using namespace testing_support;

const int linesPerChild = 2000;

// Everything written to std::cout while it lives.
class ConsoleCapture {
public:
    ConsoleCapture() : previous_(std::cout.rdbuf(captured_.rdbuf())) {}
    ~ConsoleCapture() { std::cout.rdbuf(previous_); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    std::string text() const { return captured_.str(); }

private:
    std::ostringstream captured_;
    std::streambuf* previous_;
};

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
    [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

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
    HANDLE holder = INVALID_HANDLE_VALUE;
    bool fileRefusesWrites = true;
    switch (GetParam().kind) {
    case Unwritable::ReadOnlyFile: {
        ASSERT_TRUE(SetFileAttributesA(logPath.c_str(), FILE_ATTRIBUTE_READONLY));
        // Wine run as root opens read-only files for writing all the same.
        HANDLE probe = CreateFileA(logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
        if (probe != INVALID_HANDLE_VALUE) {
            CloseHandle(probe);
            fileRefusesWrites = false;
        }
        break;
    }
    case Unwritable::HeldWithoutWriteSharing:
        holder = CreateFileA(logPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                             nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE) << GetLastError();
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
    if (holder != INVALID_HANDLE_VALUE)
        CloseHandle(holder);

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
    [](const ::testing::TestParamInfo<UnwritableCase>& info) { return std::string(info.param.name); });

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

// Run only as a child of the test below: appends lines, tagged with its own
// process id, to the folder that the parent puts into the environment.
TEST(LoggerChildProcess, DISABLED_AppendLines)
{
    char directory[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableA("VELKARN_LOG_CHILD_DIR", directory, MAX_PATH), 0u);
    const Logger logger(directory);
    const std::string tag = std::to_string(GetCurrentProcessId());
    for (int i = 0; i < linesPerChild; ++i)
        logger.info(tag + " line " + std::to_string(i), false, "child.cpp", i);
}

// The installer and the service are separate processes that append to the same
// log at the same moments (the service starts while the installer still logs);
// no line of either may be lost or overwritten.
TEST(Logger, LinesFromTwoProcessesArriveWhole)
{
    TempFolder folder("logger processes");
    const std::string commandLine = "\"" + testDirectory() +
        "logger_tests.exe\" --gtest_also_run_disabled_tests --gtest_filter=LoggerChildProcess.*";
    SetEnvironmentVariableA("VELKARN_LOG_CHILD_DIR", folder.path().c_str());
    ProcessResult first;
    ProcessResult second;
    std::thread firstChild([&] { first = runProcess(commandLine); });
    std::thread secondChild([&] { second = runProcess(commandLine); });
    firstChild.join();
    secondChild.join();
    SetEnvironmentVariableA("VELKARN_LOG_CHILD_DIR", nullptr);
    ASSERT_EQ(first.exitCode, 0u) << first.output;
    ASSERT_EQ(second.exitCode, 0u) << second.output;

    // Every line is whole and each child's lines are all there, once.
    std::map<std::string, std::vector<int>> linesByChild;
    for (const std::string& line : readLines(folder.path() + "Velkarn.log")) {
        const size_t messageStart = line.rfind("]\t");
        ASSERT_NE(messageStart, std::string::npos) << line;
        std::istringstream message(line.substr(messageStart + 2));
        std::string tag;
        std::string word;
        int number = -1;
        message >> tag >> word >> number;
        ASSERT_EQ(line, formatLogLine(LogLevel::Info, "child.cpp", number,
                                      tag + " line " + std::to_string(number), false));
        linesByChild[tag].push_back(number);
    }
    ASSERT_EQ(linesByChild.size(), 2u);
    for (auto& [tag, numbers] : linesByChild) {
        std::sort(numbers.begin(), numbers.end());
        EXPECT_EQ(numbers.size(), static_cast<size_t>(linesPerChild)) << "child " << tag;
        EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end()) << "child " << tag;
    }
}

}  // namespace
