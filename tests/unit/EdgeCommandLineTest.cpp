#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <random>

#include "n3n/EdgeCommandLine.h"

namespace {

using N3NHelper::buildEdgeCommandLine;
using N3NHelper::quoteArgument;

std::wstring widen(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], size);
    return wide;
}

std::vector<std::wstring> splitLikeWindows(const std::string& commandLine)
{
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(widen(commandLine).c_str(), &count);
    std::vector<std::wstring> result;
    for (int i = 0; arguments != nullptr && i < count; ++i)
        result.emplace_back(arguments[i]);
    LocalFree(arguments);
    return result;
}

struct QuoteCase {
    std::string text;
    std::string quoted;
};

class CommunityQuoting : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(CommunityQuoting, QuotesAsOneArgument)
{
    EXPECT_EQ(quoteArgument(GetParam().text), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Communities, CommunityQuoting,
    ::testing::Values(QuoteCase{"main", "\"main\""},
                      QuoteCase{"", "\"\""},
                      QuoteCase{"two words", "\"two words\""},
                      QuoteCase{"a\"b", "\"a\\\"b\""},
                      QuoteCase{"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
                      QuoteCase{"end\\\\", "\"end\\\\\\\\\""},
                      QuoteCase{"mid\\dle", "\"mid\\dle\""},
                      QuoteCase{"-l evil", "\"-l evil\""},
                      QuoteCase{"line\nend", "\"line\nend\""}));

TEST(EdgeCommandLine, HasTheFixedShape)
{
    EXPECT_EQ(buildEdgeCommandLine("C:\\dir with space\\", "home", "sn.invalid"),
              "\"C:\\dir with space\\bin\\n3n-edge.exe\" start tralvo -c \"home\" -l \"sn.invalid:27335\"");
}

TEST(EdgeCommandLine, RandomCommunitiesComeBackAsExactlyOneUnchangedArgument)
{
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Biased towards the characters that matter to the splitting rules.
    const std::string special = "\\\"\\\" \t\n-";
    for (int round = 0; round < 10000; ++round) {
        std::string community;
        const size_t length = random() % 24;
        for (size_t i = 0; i < length; ++i) {
            if (random() % 2 == 0)
                community += special[random() % special.size()];
            else
                community += static_cast<char>(1 + random() % 255);
        }
        const std::vector<std::wstring> arguments =
            splitLikeWindows(buildEdgeCommandLine("C:\\dir with space\\", community, "sn.invalid"));
        ASSERT_EQ(arguments.size(), 7u) << "community bytes: " << ::testing::PrintToString(community);
        ASSERT_EQ(arguments[4], widen(community)) << ::testing::PrintToString(community);
        ASSERT_EQ(arguments[5], L"-l");
        ASSERT_EQ(arguments[6], L"sn.invalid:27335");
    }
}

}  // namespace
