// When the log file is turned, and the turn against the real file system.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CaseName.h"
#include "TestSupport.h"
#include "common/LogFile.h"

namespace {

using namespace testing_support;

// One question to logTurnDue with its expected answer: the file's size before the append, the
// bytes about to be added, and whether the appender holds the lock.
struct TurnCase {
    const char* name;
    std::uint64_t currentBytes;
    std::uint64_t appendBytes;
    bool holdsAppendLock;
    bool due;
};

class LogTurn : public ::testing::TestWithParam<TurnCase> {};

TEST_P(LogTurn, IsDueOnlyWhenTheAppendWouldPassTheCap)
{
    const std::uint64_t cap = 1600;  // the unlocked limit is 1700
    EXPECT_EQ(logTurnDue(GetParam().currentBytes, GetParam().appendBytes, cap, GetParam().holdsAppendLock),
              GetParam().due);
}

// Both limits are inclusive. With the lock, 1500 + 100 = 1600 is not yet due and 1601 is; without
// it the sum may reach 1600 + 1600 / 16 = 1700, and 1701 is due. The empty file is not due even
// for 5000 bytes: turning it would gain no room and would replace the older turned file with an
// empty one.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogTurn,
    ::testing::Values(TurnCase{"BelowTheCap", 1000, 100, true, false},
                      TurnCase{"ReachingTheCapExactly", 1500, 100, true, false},
                      TurnCase{"OneBytePast", 1500, 101, true, true},
                      TurnCase{"AlreadyPast", 1700, 1, true, true},
                      TurnCase{"EmptyFileWithALineLongerThanTheCap", 0, 5000, true, false},
                      TurnCase{"WithoutTheLockJustPast", 1500, 101, false, false},
                      TurnCase{"WithoutTheLockUpToTheSlack", 1600, 100, false, false},
                      TurnCase{"WithoutTheLockPastTheSlack", 1600, 101, false, true},
                      TurnCase{"TheProductsCap", logFileSizeCap - 50, 51, true, true}),
    testing_support::CaseName());

// capBytes is the cap at which the file is turned; the limit tested here is derived from it. A
// missing lock works the other way round than in TurnCase: there it raises the limit, here it
// lowers it.
struct FitCase {
    const char* name;
    std::uint64_t currentBytes;
    std::uint64_t appendBytes;
    std::uint64_t capBytes;
    bool holdsAppendLock;
    bool fits;
};

class LogLineFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(LogLineFit, OnlyUpToTwiceTheCap)
{
    const FitCase& c = GetParam();
    EXPECT_EQ(logLineFits(c.currentBytes, c.appendBytes, c.capBytes, c.holdsAppendLock), c.fits);
}

// The small cap: 3200 bytes hard cap, 1600 without the lock. The product's:
// 20 MiB, 8 KiB less without the lock.
const std::uint64_t productHardCap = 2 * logFileSizeCap;
// Again a sum equal to the limit still fits: 3100 + 100 = 3200 does, 3101 + 100 does not. Being
// empty earns no exception here, so a line of 3201 bytes is refused although it would not make an
// empty file due for a turn.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogLineFit,
    ::testing::Values(FitCase{"PastTheCapBelowTheHardCap", 3000, 100, 1600, true, true},
                      FitCase{"ReachingTheHardCapExactly", 3100, 100, 1600, true, true},
                      FitCase{"OneBytePast", 3101, 100, 1600, true, false},
                      FitCase{"AlreadyPast", 4000, 1, 1600, true, false},
                      FitCase{"LongerThanTheHardCapIntoAnEmptyFile", 0, 3201, 1600, true, false},
                      FitCase{"WithoutTheLockUpToItsLimit", 1500, 100, 1600, false, true},
                      FitCase{"WithoutTheLockPastItsLimit", 1500, 101, 1600, false, false},
                      FitCase{"TheProductsHardCap", productHardCap - 100, 100, logFileSizeCap, true, true},
                      FitCase{"PastTheProductsHardCap", productHardCap - 99, 100, logFileSizeCap, true, false},
                      FitCase{"TheProductsWithoutTheLock", productHardCap - 8192 - 100, 100, logFileSizeCap,
                              false, true},
                      FitCase{"PastTheProductsWithoutTheLock", productHardCap - 8192 - 99, 100,
                              logFileSizeCap, false, false}),
    testing_support::CaseName());

// The product cases above are computed from the constant and move along with it; this test pins
// the number itself.
TEST(LogFileCap, IsTenMebibytes)
{
    EXPECT_EQ(logFileSizeCap, 10u * 1024 * 1024);
}

class LogFileTurn : public ::testing::Test {
protected:
    static constexpr std::uint64_t cap = 4096;
    TempFolder folder{"log turn"};
    // Built from folder, as turnedPath is from logPath: members are initialised in the order of
    // declaration, so these three must keep theirs.
    const std::string logPath = folder.path() + "Velkarn.log";
    const std::string turnedPath = logPath + ".1";

    static std::string line(int number) { return "line " + std::to_string(number) + " of the test\r\n"; }
    // Appends lines first to last; returns them as one text.
    std::string appendLines(int first, int last) const
    {
        std::string text;
        // The result of the append is not looked at, so the returned text also holds a line that
        // was dropped. Callers that compare it with the file must stay below twice the cap.
        for (int i = first; i <= last; ++i) {
            appendToLogFile(logPath, line(i), cap);
            text += line(i);
        }
        return text;
    }
};

TEST_F(LogFileTurn, CrossingTheCapTurnsTheFileAndReplacesTheOlderTurnedOne)
{
    const std::string full(cap - 10, 'x');
    writeFileBytes(logPath, full);
    writeFileBytes(turnedPath, "an older turned log\r\n");
    appendToLogFile(logPath, "ten bytes\n", cap);  // reaches the cap exactly
    EXPECT_EQ(readFileBytes(logPath), full + "ten bytes\n");
    // 4096 + 5 bytes pass the cap. The turn comes before the write, so the crossing line opens the
    // new file.
    appendToLogFile(logPath, "past\n", cap);
    EXPECT_EQ(readFileBytes(turnedPath), full + "ten bytes\n");
    EXPECT_EQ(readFileBytes(logPath), "past\n");
}

// A reader that denies delete sharing keeps the file from being renamed: the
// lines go on into it, and the first line after the reader has gone turns it.
TEST_F(LogFileTurn, AReaderWithoutDeleteSharingOnlyPutsTheTurnOff)
{
    const std::string early = appendLines(1, 10);
    // Write sharing must stay in: without it the appends themselves would be refused, not just the
    // rename.
    UniqueFileHandle reader(CreateFileA(logPath.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        0, nullptr));
    ASSERT_TRUE(reader) << GetLastError();
    const std::string held = appendLines(11, 300);
    reader.reset();
    ASSERT_GT(early.size() + held.size(), cap);
    EXPECT_FALSE(fileExists(turnedPath));
    EXPECT_EQ(readFileBytes(logPath), early + held);

    appendLines(301, 301);
    EXPECT_EQ(readFileBytes(turnedPath), early + held);
    EXPECT_EQ(readFileBytes(logPath), line(301));
}

// A holder that never lets go: the file takes lines up to twice the cap, every
// line that still fits and none beyond; once the holder has gone, it is turned.
TEST_F(LogFileTurn, AFileThatCannotBeTurnedStopsAtTwiceTheCap)
{
    // No line has been written yet, so OPEN_ALWAYS creates the file that is then held.
    UniqueFileHandle holder(CreateFileA(logPath.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0,
                                        nullptr));
    ASSERT_TRUE(holder) << GetLastError();
    std::string written;
    int firstDropped = 0;
    int dropped = 0;
    for (int i = 1; i <= 600; ++i) {
        if (appendToLogFile(logPath, line(i), cap)) {
            // Holds because no later line is shorter than the first one dropped; with mixed
            // lengths a short line could still fit after a long one was refused.
            EXPECT_EQ(dropped, 0) << "line " << i << " was written after one was dropped";
            written += line(i);
        } else {
            firstDropped = firstDropped == 0 ? i : firstDropped;
            ++dropped;
        }
    }
    holder.reset();
    ASSERT_GT(dropped, 0);
    EXPECT_EQ(readFileBytes(logPath), written);
    EXPECT_LE(written.size(), 2 * cap);
    // The upper bound alone would also pass if lines were dropped far too early; this shows that
    // the first one dropped really had no room.
    EXPECT_GT(written.size() + line(firstDropped).size(), 2 * cap) << "a line was dropped that still fitted";

    EXPECT_TRUE(appendToLogFile(logPath, line(601), cap));
    EXPECT_EQ(readFileBytes(turnedPath), written);
    EXPECT_EQ(readFileBytes(logPath), line(601));
}

}  // namespace
