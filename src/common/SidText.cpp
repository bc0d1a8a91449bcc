/*
 * Turns a SID into text, copied out before the system's buffer is freed.
 */
#include "common/SidText.h"

#include <sddl.h>

#include "common/UniqueResource.h"

std::string sidString(PSID sid)
{
    UniqueLocalMemory<char*> text;
    if (sid == nullptr || !ConvertSidToStringSidA(sid, text.put()))
        return std::string();
    return std::string(text.get());
}
