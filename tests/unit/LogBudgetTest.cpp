#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/LogBudget.h"

namespace {

// A turn of the flood: "Received message: " and 512 control bytes as \xHH, its
// WARN line, in the log's line form.
const std::uint64_t floodTurnBytes = 50 + 18 + 512 * 4 + 50 + 16;

TEST(LogBudget, AllowsItsBurstThenItsRateAndTellsOfWhatItLeftOutNamingTheClient)
{
    LogBudget budget(1000, 100);
    budget.setClient("process 42 (flood.exe), user VM\\mallory");
    std::string notice;
    EXPECT_TRUE(budget.admit(600, 0, notice));
    EXPECT_TRUE(budget.admit(400, 0, notice));
    EXPECT_FALSE(budget.admit(1, 0, notice));
    EXPECT_FALSE(budget.admit(200, 1000, notice));  // 100 bytes earned, not enough
    EXPECT_TRUE(notice.empty());

    // A line and the notice in front of it are charged together: 150 bytes
    // and the notice do not fit the 150 earned by 1.5 s, they fit the 400 by 4 s.
    EXPECT_FALSE(budget.admit(150, 1500, notice));
    EXPECT_TRUE(notice.empty());
    EXPECT_TRUE(budget.admit(150, 4000, notice));
    EXPECT_EQ(notice, leftOutLinesMessage(3, 351, "process 42 (flood.exe), user VM\\mallory"));
    EXPECT_EQ(notice.rfind("3 log lines (351 bytes) of client process 42 (flood.exe)", 0), 0u)
        << notice;
    EXPECT_TRUE(budget.takeNotice().empty()) << "told once";
    EXPECT_FALSE(budget.admit(200, 4000, notice));
    EXPECT_EQ(budget.takeNotice(),
              leftOutLinesMessage(1, 200, "process 42 (flood.exe), user VM\\mallory"));
}

TEST(LogBudget, NeverSavesMoreThanItsBurst)
{
    LogBudget budget(1000, 100);
    std::string notice;
    EXPECT_TRUE(budget.admit(1000, 0, notice));
    EXPECT_TRUE(budget.admit(1000, 3600 * 1000, notice));
    EXPECT_FALSE(budget.admit(1, 3600 * 1000, notice));
}

// A launcher that asks for the status every second, all day, each time in a
// conversation of its own (six lines of a hundred bytes), and connects every
// ten seconds besides: none of its lines is ever left out.
TEST(ClientLogBudget, NeverLeavesOutALineOfALauncher)
{
    LogBudget budget(clientLogBurstBytes, clientLogBytesPerSecond);
    std::string notice;
    for (std::uint64_t second = 0; second < 24 * 3600; ++second) {
        const int lines = second % 10 == 0 ? 12 : 6;
        for (int line = 0; line < lines; ++line)
            ASSERT_TRUE(budget.admit(100, second * 1000 + static_cast<std::uint64_t>(line), notice))
                << "second " << second;
    }
}

// A flood of 512-byte messages as fast as the pipe answers (1000 a second):
// in an hour it gets less than the log's 10 MiB into the log, so a line written
// before it is still in Velkarn.log or Velkarn.log.1 an hour later.
TEST(ClientLogBudget, LetsAnHourOfFloodFillLessThanTheLogBeforeItIsTurned)
{
    LogBudget budget(clientLogBurstBytes, clientLogBytesPerSecond);
    std::string notice;
    std::uint64_t written = 0;
    std::uint64_t leftOut = 0;
    for (std::uint64_t ms = 0; ms < 3600 * 1000; ++ms) {
        // Its long line and its short WARN line, each maybe with a notice.
        for (const std::uint64_t line : {floodTurnBytes - 66, std::uint64_t{66}}) {
            if (budget.admit(line, ms, notice))
                written += line + (notice.empty() ? 0 : notice.size() + 64);
            else
                ++leftOut;
        }
    }
    EXPECT_LT(written, 10ull * 1024 * 1024);
    EXPECT_GT(leftOut, 0u);
}

}  // namespace
