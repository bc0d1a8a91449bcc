#pragma once

#include <windows.h>

#include "KitResult.h"
#include "velkarn_client.h"

namespace velkarn_kit {

// A community as the service takes it: bytes of the system's ANSI code page.
struct AnsiCommunity {
    char bytes[VELKARN_MAX_EDGE_COMMUNITY + 1];
    DWORD length;
};

// The community of a connect, given in UTF-8 or UTF-16, converted to the ANSI
// code page without best-fit replacements. Null or empty is the empty
// community (the default one). Invalid input and a character the code page
// cannot represent are VELKARN_ERROR_COMMUNITY_NOT_REPRESENTABLE (1113); more
// than VELKARN_MAX_EDGE_COMMUNITY bytes once converted,
// VELKARN_ERROR_COMMUNITY_TOO_LONG.
KitResult communityFromUtf8(const char* community, AnsiCommunity& converted);
KitResult communityFromWide(const wchar_t* community, AnsiCommunity& converted);

}  // namespace velkarn_kit
