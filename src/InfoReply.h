#pragma once

#include <windows.h>

#include <string>

#include "velkarn_client.h"

namespace Velkarn {

// The longest reply to "info".
constexpr size_t infoReplyLimitBytes = 512;
// The client kit reads any reply whole, and hands each value back with its NUL.
static_assert(infoReplyLimitBytes <= VELKARN_MAX_REPLY && infoReplyLimitBytes <= VELKARN_INFO_TEXT_SIZE,
              "the info reply fits the client kit's buffers");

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
