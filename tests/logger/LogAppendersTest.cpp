// Two processes appending to one log at once: the installer and the service,
// whose lines meet in the same file. Each line must arrive once, whole and in
// order, also while the log is turned under them.
//
// This runs alone (ctest RUN_SERIAL). Appenders take turns through a byte-range
// lock that they wait for 25 ms at most; under Wine, an append made without it
// can overwrite another (Windows makes every append atomic), so a machine so
// busy with other tests that a child holding the lock is kept off the processor
// longer than that could lose a line here without any fault of the logger.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CaseName.h"
#include "TestSupport.h"
#include "common/LogFile.h"
#include "common/Logger.h"

namespace {

using namespace testing_support;

const int linesPerChild = 2000;

// Run only as a child of the test below: appends lines, tagged with its own
// process id, to the folder that the parent puts into the environment; through
// the logger, or straight to the file with the small cap the parent gives.
TEST(LoggerChildProcess, DISABLED_AppendLines)
{
    char directory[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableA("VELKARN_LOG_CHILD_DIR", directory, MAX_PATH), 0u);
    char cap[32] = {};
    const bool smallCap = GetEnvironmentVariableA("VELKARN_LOG_CHILD_CAP", cap, sizeof cap) > 0;
    const Logger logger(directory);
    const std::string tag = std::to_string(GetCurrentProcessId());
    for (int i = 0; i < linesPerChild; ++i) {
        const std::string message = tag + " line " + std::to_string(i);
        if (smallCap)
            appendToLogFile(logger.logDirectory + "Velkarn.log",
                            formatLogLine(LogLevel::Info, "child.cpp", i, message, false) + "\r\n",
                            std::stoull(cap));
        else
            logger.info(message, false, "child.cpp", i);
    }
}

struct ProcessesCase {
    const char* name;
    const char* cap;  // empty: the logger's own
};

class LoggerTwoProcesses : public ::testing::TestWithParam<ProcessesCase> {};

// The installer and the service are separate processes that append to the same
// log at the same moments (the service starts while the installer still logs);
// no line of either may be lost, doubled or overwritten. With the small cap the
// lines of both cross it once, and the log is turned under them.
TEST_P(LoggerTwoProcesses, EveryLineArrivesOnceInOrder)
{
    TempFolder folder("logger processes");
    const std::string logPath = folder.path() + "Velkarn.log";
    const std::string commandLine = "\"" + testDirectory() +
        "log_appenders_tests.exe\" --gtest_also_run_disabled_tests --gtest_filter=LoggerChildProcess.*";
    const std::string cap = GetParam().cap;
    SetEnvironmentVariableA("VELKARN_LOG_CHILD_DIR", folder.path().c_str());
    SetEnvironmentVariableA("VELKARN_LOG_CHILD_CAP", cap.empty() ? nullptr : cap.c_str());
    ProcessResult first;
    ProcessResult second;
    std::thread firstChild([&] { first = runProcess(commandLine); });
    std::thread secondChild([&] { second = runProcess(commandLine); });
    firstChild.join();
    secondChild.join();
    SetEnvironmentVariableA("VELKARN_LOG_CHILD_DIR", nullptr);
    SetEnvironmentVariableA("VELKARN_LOG_CHILD_CAP", nullptr);
    ASSERT_EQ(first.exitCode, 0u) << first.output;
    ASSERT_EQ(second.exitCode, 0u) << second.output;

    std::vector<std::string> lines;
    if (!cap.empty()) {
        ASSERT_TRUE(fileExists(logPath + ".1")) << "the log was never turned";
        // An appender that could not take the lock in time (a busy machine kept
        // the other one from releasing it) may go a sixteenth past the cap
        // before it turns the file itself.
        const std::uint64_t capBytes = std::stoull(cap);
        EXPECT_LE(readFileBytes(logPath + ".1").size(), capBytes + capBytes / 16);
        lines = readLines(logPath + ".1");
    } else {
        EXPECT_FALSE(fileExists(logPath + ".1"));
    }
    for (const std::string& line : readLines(logPath))
        lines.push_back(line);

    // Every line is whole and each child's lines are all there, once, in order.
    std::map<std::string, std::vector<int>> linesByChild;
    for (const std::string& line : lines) {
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
    std::vector<int> everyLine(linesPerChild);
    for (int i = 0; i < linesPerChild; ++i)
        everyLine[i] = i;
    for (const auto& [tag, numbers] : linesByChild)
        EXPECT_TRUE(numbers == everyLine) << "child " << tag << ": " << numbers.size() << " lines";
}

// About 40 bytes a line and 4000 lines: the small cap is crossed once.
INSTANTIATE_TEST_SUITE_P(Caps, LoggerTwoProcesses,
                         ::testing::Values(ProcessesCase{"LoggersOwnCap", ""},
                                           ProcessesCase{"SmallCapCrossedOnce", "98304"}),
                         testing_support::CaseName());

}  // namespace
