/*
 * Pins the exact text of log lines and timestamps. formatLogLine joins the level, the bracketed
 * file and line number, and the message with tabs; its last argument selects the console form,
 * which adds colour to Warn and Error only. formatLogTimestamp is checked separately on fixed
 * SYSTEMTIME values.
 */
#include <gtest/gtest.h>

#include "common/Logger.h"

namespace {

struct LineCase {
    LogLevel level;
    const char* fileLine;
    const char* consoleLine;
};

class LogLineFormat : public ::testing::TestWithParam<LineCase> {};

TEST_P(LogLineFormat, FileLineHasNoColourConsoleLineColoursWarnAndError)
{
    const LineCase& c = GetParam();
    EXPECT_EQ(formatLogLine(c.level, "src/Velkarn.cpp", 75, "Service started successfully.", false),
              c.fileLine);
    EXPECT_EQ(formatLogLine(c.level, "src/Velkarn.cpp", 75, "Service started successfully.", true),
              c.consoleLine);
}

// The escape 1;33 is bold yellow and 1;31 bold red. The closing 0 sequence resets the console, so
// the colour does not run on into later output.
INSTANTIATE_TEST_SUITE_P(
    Levels, LogLineFormat,
    ::testing::Values(
        LineCase{LogLevel::Info, "[INFO]\t[src/Velkarn.cpp:75]\tService started successfully.",
                 "[INFO]\t[src/Velkarn.cpp:75]\tService started successfully."},
        LineCase{LogLevel::Warn, "[WARN]\t[src/Velkarn.cpp:75]\tService started successfully.",
                 "\033[1;33m[WARN]\t[src/Velkarn.cpp:75]\tService started successfully.\033[0m"},
        LineCase{LogLevel::Error, "[ERROR]\t[src/Velkarn.cpp:75]\tService started successfully.",
                 "\033[1;31m[ERROR]\t[src/Velkarn.cpp:75]\tService started successfully.\033[0m"}));

TEST(LogLine, MessageBytesAndLineNumbersAreWrittenUnchanged)
{
    EXPECT_EQ(formatLogLine(LogLevel::Info, "a.cpp", -3, "x", false), "[INFO]\t[a.cpp:-3]\tx");
    // An empty message still leaves the tab before it, so the number of fields stays the same.
    EXPECT_EQ(formatLogLine(LogLevel::Info, "a.cpp", 1000000, "", false), "[INFO]\t[a.cpp:1000000]\t");
    // The explicit length, 3 + 1 + 3 + 1 + 5 = 13, keeps the bytes after the NUL; without it the
    // string would end at "two".
    const std::string withBreakAndNul("one\ntwo\0three", 13);
    EXPECT_EQ(formatLogLine(LogLevel::Info, "a.cpp", 1, withBreakAndNul, false),
              "[INFO]\t[a.cpp:1]\t" + withBreakAndNul);
}

// ISO 8601 in UTC: every field zero-padded to its width, milliseconds always three digits.
TEST(LogLine, TimestampIsIso8601UtcWithMilliseconds)
{
    // Year, month, day of the week (not written), day, hour, minute, second, milliseconds.
    const SYSTEMTIME early = {2027, 1, 6, 2, 3, 4, 5, 6};
    // The third value, 6 for Saturday, must be skipped: taken as the day it would give 2027-01-06.
    EXPECT_EQ(formatLogTimestamp(early), "2027-01-02T03:04:05.006Z");
    const SYSTEMTIME late = {2026, 12, 4, 31, 23, 59, 59, 999};
    EXPECT_EQ(formatLogTimestamp(late), "2026-12-31T23:59:59.999Z");
}

TEST(LogLine, SourceFileIsRecordedRelativeToTheProjectRoot)
{
    // The build maps the source root away, so lines never carry the build machine's path.
    EXPECT_STREQ(__FILE__, "tests/unit/LogLineTest.cpp");
}

}  // namespace
