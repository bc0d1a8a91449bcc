// The community's text in the ANSI code page this suite runs with (1252, the
// build tree's pinned locale): UTF-8 and UTF-16 in, the code page's bytes out,
// and what the code page cannot hold or the edge cannot take refused unsent.
#include <gtest/gtest.h>

#include "CaseName.h"
#include "KitTestClient.h"

namespace {

class KitCommunityText : public ::testing::TestWithParam<CommunityCase> {
protected:
    void SetUp() override { ASSERT_EQ(GetACP(), 1252u); }
};

TEST_P(KitCommunityText, ConvertsOrRefusesUnsent)
{
    expectCommunitySent(GetParam());
}

const char* const invalidUtf8 = "ho\xFFme";
const std::string longUtf8(600, 'a');
const std::wstring longWide(600, L'a');
const wchar_t loneSurrogate[] = {L'h', 0xD800, L'e', 0};

INSTANTIATE_TEST_SUITE_P(
    Texts, KitCommunityText,
    ::testing::Values(
        CommunityCase{"Ascii", "home", L"home", VELKARN_OK, 0, "home"},
        CommunityCase{"Accented", "caf\xC3\xA9", L"caf\u00E9", VELKARN_OK, 0, "caf\xE9"},
        // 38 bytes of UTF-8, 19 in the code page: the limit counts the latter.
        CommunityCase{
            "LimitCountsConvertedBytes",
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
            L"\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9"
            L"\u00E9\u00E9\u00E9\u00E9",
            VELKARN_OK, 0, std::string(19, '\xE9')},
        CommunityCase{"TwentyBytes", "abcdefghijklmnopqrst", L"abcdefghijklmnopqrst",
                      VELKARN_ERROR_COMMUNITY_TOO_LONG, ERROR_INVALID_PARAMETER, ""},
        CommunityCase{"LongerThanAnyMessage", longUtf8.c_str(), longWide.c_str(),
                      VELKARN_ERROR_COMMUNITY_TOO_LONG, ERROR_INVALID_PARAMETER, ""},
        // Not in 1252 at all.
        CommunityCase{"Hiragana", "\xE3\x81\x82", L"\u3042",
                      VELKARN_ERROR_COMMUNITY_NOT_REPRESENTABLE, ERROR_NO_UNICODE_TRANSLATION, ""},
        // A best fit would send "A" for it: a community the launcher did not ask for.
        CommunityCase{"BestFitRefused", "\xC4\x80", L"\u0100",
                      VELKARN_ERROR_COMMUNITY_NOT_REPRESENTABLE, ERROR_NO_UNICODE_TRANSLATION, ""},
        CommunityCase{"InvalidInput", invalidUtf8, loneSurrogate,
                      VELKARN_ERROR_COMMUNITY_NOT_REPRESENTABLE, ERROR_NO_UNICODE_TRANSLATION, ""}),
    testing_support::CaseName());

}  // namespace
