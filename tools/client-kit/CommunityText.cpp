#include "CommunityText.h"

#include <cstring>
#include <cwchar>

namespace velkarn_kit {

namespace {

// Any input longer than this is too long in every code page: a character
// takes at most four bytes of UTF-8 and at least one of the ANSI code page.
const size_t longestInput = VELKARN_MAX_COMMUNITY;
// An ANSI code page of UTF-8 takes up to three bytes per UTF-16 unit.
const int longestConverted = 3 * VELKARN_MAX_COMMUNITY;

KitResult notRepresentable()
{
    return KitResult{VELKARN_ERROR_COMMUNITY_NOT_REPRESENTABLE, ERROR_NO_UNICODE_TRANSLATION};
}

KitResult tooLong()
{
    return KitResult{VELKARN_ERROR_COMMUNITY_TOO_LONG, ERROR_INVALID_PARAMETER};
}

KitResult wideToAnsi(const wchar_t* wide, int wideLength, AnsiCommunity& converted)
{
    char bytes[longestConverted];
    int length = 0;
    if (GetACP() == CP_UTF8) {
        // The UTF-8 code page takes neither best-fit flags nor the default
        // character's flag; it refuses what is not UTF-16 instead.
        length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, wideLength, bytes,
                                     sizeof bytes, nullptr, nullptr);
    } else {
        BOOL usedDefault = FALSE;
        length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, wideLength, bytes,
                                     sizeof bytes, nullptr, &usedDefault);
        if (length > 0 && usedDefault)
            return notRepresentable();
    }
    if (length <= 0) {
        const DWORD error = GetLastError();
        return error == ERROR_INSUFFICIENT_BUFFER ? tooLong() : notRepresentable();
    }
    if (length > VELKARN_MAX_EDGE_COMMUNITY)
        return tooLong();
    std::memcpy(converted.bytes, bytes, static_cast<size_t>(length));
    converted.bytes[length] = '\0';
    converted.length = static_cast<DWORD>(length);
    return kitOk();
}

}  // namespace

KitResult communityFromUtf8(const char* community, AnsiCommunity& converted)
{
    converted.bytes[0] = '\0';
    converted.length = 0;
    if (community == nullptr || community[0] == '\0')
        return kitOk();
    const size_t length = std::strlen(community);
    if (length > longestInput)
        return tooLong();
    wchar_t wide[longestInput];
    const int wideLength =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, community, static_cast<int>(length),
                            wide, static_cast<int>(longestInput));
    if (wideLength <= 0)
        return notRepresentable();
    return wideToAnsi(wide, wideLength, converted);
}

KitResult communityFromWide(const wchar_t* community, AnsiCommunity& converted)
{
    converted.bytes[0] = '\0';
    converted.length = 0;
    if (community == nullptr || community[0] == L'\0')
        return kitOk();
    const size_t length = std::wcslen(community);
    if (length > longestInput)
        return tooLong();
    return wideToAnsi(community, static_cast<int>(length), converted);
}

}  // namespace velkarn_kit
