#pragma once

#include <cstddef>
#include <string>

namespace Velkarn {

enum class CommandKind { ConnectMain, ConnectCommunity, Disconnect, Status, Info, Unknown };

struct Command {
    CommandKind kind;
    std::string community;  // only for ConnectCommunity
};

// Recognises one pipe message: exact, case-sensitive bytes, nothing trimmed.
// A connect's community starts at the tenth byte: "connect" plus two separator
// bytes of the client's choice. "disconnect", "status" and "info" may be
// followed by anything.
Command recognizeCommand(const char* message, size_t length);

extern const char* const disconnectedReply;     // "Disconnected"
extern const char* const unknownCommandReply;   // "Unknown Command!"

std::string connectedReply(const std::string& community);        // "Connected to <c>"
std::string connectionFailedReply(const std::string& community); // "Connection to <c> failed"

}  // namespace Velkarn
