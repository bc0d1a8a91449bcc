/*
 * Checks the two steps that guard what is reported as an event: the escaping of the inserted text
 * and the budget that limits how many events go out. The escaping is compared row by row. The
 * budget is driven with made-up times in milliseconds, so the tests need no waiting and their
 * results do not depend on the clock.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CaseName.h"
#include "common/EventLog.h"

namespace {

struct TextCase {
    const char* name;
    std::string text;
    std::string inserted;
};

class EventInsertionText : public ::testing::TestWithParam<TextCase> {};

TEST_P(EventInsertionText, EscapesControlBytesAndPercentSigns)
{
    EXPECT_EQ(eventInsertionText(GetParam().text), GetParam().inserted);
}

// Percent signs are escaped because Windows expands references such as %%1797 and %1 when it shows
// an event, which would put other text in place of what was reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventInsertionText,
    ::testing::Values(
        TextCase{"PlainTextStays", "Connection to home failed: 2", "Connection to home failed: 2"},
        TextCase{"PathsAndHighBytesStay", "C:\\Program Files\\x\xE9y", "C:\\Program Files\\x\xE9y"},
        TextCase{"LineBreaks", "one\r\ntwo", "one\\x0D\\x0Atwo"},
        TextCase{"NulAndDelete", std::string("a\0b\x7F", 4), "a\\x00b\\x7F"},
        TextCase{"ParameterReference", "%%1797", "\\x25\\x251797"},
        TextCase{"InsertReference", "100%1", "100\\x251"},
        TextCase{"Empty", "", ""}),
    testing_support::CaseName());

// Takes from the budget at each time; returns what it answered, as 1 and 0.
std::string takeAt(EventBudget& budget, const std::vector<std::uint64_t>& times)
{
    std::string answers;
    for (const std::uint64_t time : times)
        answers += budget.take(time) ? '1' : '0';
    return answers;
}

TEST(EventBudget, GivesTheBurstAtOnceThenOneEventPerInterval)
{
    EventBudget budget(3, 1000);
    // Three events use up the burst, and the interval runs from 5000, so 5999 is still refused
    // while 6000 and 7000 each bring one event.
    EXPECT_EQ(takeAt(budget, {5000, 5000, 5001, 5002, 5999}), "1110" "0");
    EXPECT_EQ(takeAt(budget, {6000, 6001, 6999, 7000}), "10" "0" "1");
}

TEST(EventBudget, RefillsNoFurtherThanTheBurst)
{
    EventBudget budget(2, 1000);
    EXPECT_EQ(takeAt(budget, {1000, 1000, 1000}), "110");
    // 999 intervals have passed by now, yet only two events are allowed.
    EXPECT_EQ(takeAt(budget, {1000000, 1000000, 1000000}), "110");
}

TEST(EventBudget, KeepsPartOfAnIntervalThatHasPassed)
{
    EventBudget budget(1, 1000);
    // The refusal at 11700 does not restart the interval: its 700 ms still count, so the next
    // event comes at 12000.
    EXPECT_EQ(takeAt(budget, {10000, 10500, 11000, 11700, 12000}), "10" "1" "0" "1");
}

TEST(EventBudget, TheServicesAllowsAHundredAtOnceAndTwoAMinute)
{
    EventBudget budget(eventBurst, eventRefillIntervalMs);
    const std::uint64_t start = 123456789;
    for (std::uint64_t i = 0; i < 100; ++i)
        ASSERT_TRUE(budget.take(start)) << i;
    EXPECT_FALSE(budget.take(start + 29999));
    EXPECT_TRUE(budget.take(start + 30000));
    EXPECT_FALSE(budget.take(start + 59999));
    EXPECT_TRUE(budget.take(start + 60000));
}

}  // namespace
