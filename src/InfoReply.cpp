#include "InfoReply.h"

#include <vector>

#include "common/ClientText.h"
#include "common/Logger.h"

namespace Velkarn {

namespace {

const char* const cutMark = "...";
const size_t cutMarkBytes = 3;
// Every escape is a backslash and three more bytes.
const size_t escapeBytes = 4;

struct Field {
    const char* key;
    std::string value;  // escaped
};

const char* reachedText(SupernodeReached reached)
{
    switch (reached) {
    case SupernodeReached::Yes: return "yes";
    case SupernodeReached::No: return "no";
    default: return "unknown";
    }
}

size_t replyBytes(const std::vector<Field>& fields)
{
    size_t bytes = 0;
    for (const Field& field : fields)
        bytes += std::string(field.key).size() + 1 + field.value.size();
    return bytes + fields.size() - 1;  // the tabs
}

// Shortens an escaped value by at least `excess` bytes where it can, never
// inside an escape, and marks the cut.
void cut(std::string& value, size_t excess)
{
    if (value.size() <= cutMarkBytes)
        return;
    size_t keep = value.size() > excess + cutMarkBytes ? value.size() - excess - cutMarkBytes : 0;
    const size_t escapeStart = value.rfind('\\', keep == 0 ? 0 : keep - 1);
    if (keep > 0 && escapeStart != std::string::npos && escapeStart + escapeBytes > keep)
        keep = escapeStart;
    value.resize(keep);
    value += cutMark;
}

}  // namespace

std::string infoReply(const InfoFields& fields)
{
    std::vector<Field> reply = {
        {"state", fields.connected ? "connected" : "disconnected"},
        {"community", escapeFieldText(fields.community)},
        {"pid", std::to_string(fields.pid)},
        {"since", formatLogTimestamp(fields.since)},
        {"supernode", escapeFieldText(fields.supernode)},
        {"reached", reachedText(fields.reached)},
        {"address", escapeFieldText(fields.address)},
        {"failure", escapeFieldText(fields.failure)},
        {"failed_at", fields.failure.empty() ? std::string() : formatLogTimestamp(fields.failedAt)},
    };
    // The failure first: the rest is what a launcher asks for most.
    const size_t cutOrder[] = {7, 4, 1, 6};
    for (const size_t index : cutOrder) {
        const size_t bytes = replyBytes(reply);
        if (bytes <= infoReplyLimitBytes)
            break;
        cut(reply[index].value, bytes - infoReplyLimitBytes);
    }
    std::string text;
    for (const Field& field : reply) {
        if (!text.empty())
            text += '\t';
        text += field.key;
        text += '=';
        text += field.value;
    }
    return text;
}

}  // namespace Velkarn
