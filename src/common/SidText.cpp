#include "common/SidText.h"

#include <sddl.h>

std::string sidString(PSID sid)
{
    char* text = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidA(sid, &text))
        return std::string();
    const std::string result(text);
    LocalFree(text);
    return result;
}
