/*
 * Checks that a community name survives the trip through the edge's command line as a single
 * argument. Names are quoted or built into a full command line, then split again by Windows' own
 * CommandLineToArgvW and compared with the original. Fixed cases pin the exact quoting, and random
 * names look for combinations the table lacks. The conversion from the ANSI code page to UTF-16 is
 * tested separately.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <iostream>
#include <random>

#include "common/UniqueResource.h"
#include "n3n/EdgeCommandLine.h"

namespace {

using N3NHelper::ansiToUtf16;
using N3NHelper::buildEdgeCommandLine;
using N3NHelper::quoteArgument;

// Copies the arguments into strings before the block from CommandLineToArgvW is freed. If the
// split fails the result is empty, so callers must assert the size before they index it.
std::vector<std::wstring> splitLikeWindows(const std::wstring& commandLine)
{
    int count = 0;
    const UniqueLocalMemory<LPWSTR*> arguments(CommandLineToArgvW(commandLine.c_str(), &count));
    std::vector<std::wstring> result;
    for (int i = 0; arguments && i < count; ++i)
        result.emplace_back(arguments.get()[i]);
    return result;
}

struct QuoteCase {
    std::wstring text;
    std::wstring quoted;
};

class CommunityQuoting : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(CommunityQuoting, QuotesAsOneArgumentThatSplitsBackUnchanged)
{
    const QuoteCase& c = GetParam();
    EXPECT_EQ(quoteArgument(c.text), c.quoted);
    // A program name has to come first because CommandLineToArgvW reads the first argument by
    // other rules, in which a backslash does not escape a quote.
    const std::vector<std::wstring> split = splitLikeWindows(L"edge.exe " + c.quoted);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[1], c.text);
}

// Backslashes double only in front of a quote, the closing one included. Two backslashes and a
// quote become five backslashes and a quote, two at the end become four, and the single one in
// mid\dle stays.
INSTANTIATE_TEST_SUITE_P(
    Communities, CommunityQuoting,
    ::testing::Values(QuoteCase{L"main", L"\"main\""},
                      QuoteCase{L"", L"\"\""},
                      QuoteCase{L"two words", L"\"two words\""},
                      QuoteCase{L"a\"b", L"\"a\\\"b\""},
                      QuoteCase{L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
                      QuoteCase{L"end\\\\", L"\"end\\\\\\\\\""},
                      QuoteCase{L"mid\\dle", L"\"mid\\dle\""},
                      QuoteCase{L"-l evil", L"\"-l evil\""},
                      QuoteCase{L"line\nend", L"\"line\nend\""},
                      // A character whose code page 932 bytes end in 0x5C, the
                      // backslash: as UTF-16 it is one unit and escapes nothing.
                      QuoteCase{L"\x2015\"", L"\"\x2015\\\"\""},
                      QuoteCase{L"\x2015\\", L"\"\x2015\\\\\""}));

TEST(EdgeCommandLine, HasTheFixedShape)
{
    EXPECT_EQ(buildEdgeCommandLine(L"C:\\dir with space\\", L"home", L"sn.invalid:27335"),
              L"\"C:\\dir with space\\bin\\n3n-edge.exe\" start tralvo -c \"home\" -l \"sn.invalid:27335\"");
}

TEST(EdgeCommandLine, RandomCommunitiesComeBackAsExactlyOneUnchangedArgument)
{
    // The seed differs on each run, so it is printed and added to failure messages; a failing run
    // can be repeated only with that number.
    const unsigned seed = std::random_device{}();
    std::cout << "seed " << seed << "\n";
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Biased towards the characters that matter to the splitting rules; the
    // rest anywhere in UTF-16, lone surrogates included.
    const std::wstring special = L"\\\"\\\" \t\n-\x2015";
    for (int round = 0; round < 10000; ++round) {
        std::wstring community;
        const size_t length = random() % 24;
        // The lengths run from 0 to 23, so empty names occur too. The random unit is 1 to 0xFFFF
        // and never 0, since a NUL would end the command line early.
        for (size_t i = 0; i < length; ++i) {
            if (random() % 2 == 0)
                community += special[random() % special.size()];
            else
                community += static_cast<wchar_t>(1 + random() % 0xFFFF);
        }
        const std::vector<std::wstring> arguments =
            splitLikeWindows(buildEdgeCommandLine(L"C:\\dir with space\\", community, L"sn.invalid:27335"));
        // The seven are the program, start, tralvo, -c, the community, -l and the supernode. A
        // quoting error would change this count or shift text into a neighbour.
        ASSERT_EQ(arguments.size(), 7u) << "round " << round;
        ASSERT_EQ(arguments[4], community) << "round " << round;
        ASSERT_EQ(arguments[5], L"-l");
        ASSERT_EQ(arguments[6], L"sn.invalid:27335");
    }
}

// The test bed pins the ANSI code page to 1252, where every byte is text; the
// refusal of invalid bytes is shown under code page 932 by the edge code page
// tests.
TEST(AnsiToUtf16, ConvertsTextOfThePinnedCodePage)
{
    ASSERT_EQ(GetACP(), 1252u);
    std::wstring converted;
    ASSERT_TRUE(ansiToUtf16("caf\xe9 \"x\\", converted));
    EXPECT_EQ(converted, L"caf\xe9 \"x\\");
    // The output still holds the text of the first conversion, so this also shows that empty input
    // replaces it.
    ASSERT_TRUE(ansiToUtf16("", converted));
    EXPECT_EQ(converted, L"");
}

}  // namespace
