// The community's text under ANSI code page 932 (double-byte): Japanese text
// in UTF-8 and UTF-16 reaches the pipe as the code page's bytes, the edge's
// limit counts those bytes, and what 932 cannot hold is refused unsent.
#include <gtest/gtest.h>

#include "CaseName.h"
#include "KitTestClient.h"

namespace {

class KitCodePage932 : public ::testing::TestWithParam<CommunityCase> {
protected:
    void SetUp() override { ASSERT_EQ(GetACP(), 932u); }
};

TEST_P(KitCodePage932, SendsTheCodePagesBytes)
{
    expectCommunitySent(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, KitCodePage932,
    ::testing::Values(
        // 日本: 6 bytes of UTF-8, 4 of code page 932.
        CommunityCase{"Nihon", "\xE6\x97\xA5\xE6\x9C\xAC", L"\u65E5\u672C", VELKARN_OK, 0,
                      "\x93\xFA\x96\x7B"},
        // あ, the character the service once refused in its UTF-8 form.
        CommunityCase{"Hiragana", "\xE3\x81\x82", L"\u3042", VELKARN_OK, 0, "\x82\xA0"},
        // Nine 日: 27 bytes of UTF-8, 18 in the code page; ten are 20 bytes.
        CommunityCase{"NineKanji",
                      "\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5"
                      "\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5",
                      L"\u65E5\u65E5\u65E5\u65E5\u65E5\u65E5\u65E5\u65E5\u65E5", VELKARN_OK, 0,
                      "\x93\xFA\x93\xFA\x93\xFA\x93\xFA\x93\xFA\x93\xFA\x93\xFA\x93\xFA\x93\xFA"},
        CommunityCase{"TenKanji",
                      "\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5"
                      "\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5",
                      L"\u65E5\u65E5\u65E5\u65E5\u65E5\u65E5\u65E5\u65E5\u65E5\u65E5",
                      VELKARN_ERROR_COMMUNITY_TOO_LONG, ERROR_INVALID_PARAMETER, ""},
        // é is not in 932; a best fit would send "e".
        CommunityCase{"AccentRefused", "caf\xC3\xA9", L"caf\u00E9",
                      VELKARN_ERROR_COMMUNITY_NOT_REPRESENTABLE, ERROR_NO_UNICODE_TRANSLATION, ""}),
    testing_support::CaseName());

}  // namespace
