#pragma once

#include <windows.h>

#include <string>

namespace Velkarn {

// The longest reply to "info".
constexpr size_t infoReplyLimitBytes = 512;

enum class SupernodeReached { Unknown, Yes, No };

// What the reply to "info" tells, before it is written out.
struct InfoFields {
    bool connected = false;
    std::string community;
    DWORD pid = 0;
    SYSTEMTIME since = {};  // UTC
    std::string supernode;
    SupernodeReached reached = SupernodeReached::Unknown;
    std::string address;
    std::string failure;       // empty when nothing failed
    SYSTEMTIME failedAt = {};  // UTC; written only with a failure
};

// The reply to "info": one line of key=value fields separated by tabs, in a
// fixed order (state, community, pid, since, supernode, reached, address,
// failure, failed_at), at most infoReplyLimitBytes long. In the values every
// byte below 0x20, 0x7F and the backslash are written as \xHH, so a reader
// splits on tabs, splits each field at its first '=' and decodes \xHH. Values
// too long for the limit are cut and end in "...", the failure first.
std::string infoReply(const InfoFields& fields);

}  // namespace Velkarn
