#pragma once

#include <windows.h>

#include "velkarn_client.h"

namespace velkarn_kit {

enum class InfoReply { Read, UnknownCommand, Malformed };

// Reads the info command's reply: TAB-separated key=value fields whose values
// escape TAB, control bytes, 0x7F and the backslash as \xHH. Every field the
// kit knows must be there once with a valid value; fields it does not know
// are skipped. A service without the command answers "Unknown Command!".
// info is filled whole (its size member is left alone) on Read.
InfoReply readInfoReply(const char* reply, DWORD length, velkarn_service_info& info);

}  // namespace velkarn_kit
