/*
 * Turns the bytes of one pipe message into a Command by matching its leading word, and builds the
 * reply texts that carryOut sends back and logs.
 */
#include "CommandProtocol.h"

#include <cstring>

namespace Velkarn {

const char* const disconnectedReply = "Disconnected";
const char* const unknownCommandReply = "Unknown Command!";

namespace {

const char connectWord[] = "connect";
// sizeof counts the terminating NUL, which a message need not carry: 8 - 1 = 7.
const size_t connectWordLength = sizeof connectWord - 1;
const char disconnectWord[] = "disconnect";
const size_t disconnectWordLength = sizeof disconnectWord - 1;
const char statusWord[] = "status";
const size_t statusWordLength = sizeof statusWord - 1;
const char infoWord[] = "info";
const size_t infoWordLength = sizeof infoWord - 1;
const size_t communityOffset = 9;

// The length test comes first, so memcmp never reads past a message shorter than the word.
bool startsWith(const char* message, size_t length, const char* word, size_t wordLength)
{
    return length >= wordLength && std::memcmp(message, word, wordLength) == 0;
}

}  // namespace

Command recognizeCommand(const char* message, size_t length)
{
    if (startsWith(message, length, connectWord, connectWordLength)) {
        // Nine bytes or fewer leave no community: "connect a" (9) gives ConnectMain, "connect: a"
        // (10) gives ConnectCommunity with "a".
        if (length <= communityOffset)
            return {CommandKind::ConnectMain, std::string()};
        return {CommandKind::ConnectCommunity,
                std::string(message + communityOffset, length - communityOffset)};
    }
    if (startsWith(message, length, disconnectWord, disconnectWordLength))
        return {CommandKind::Disconnect, std::string()};
    if (startsWith(message, length, statusWord, statusWordLength))
        return {CommandKind::Status, std::string()};
    if (startsWith(message, length, infoWord, infoWordLength))
        return {CommandKind::Info, std::string()};
    return {CommandKind::Unknown, std::string()};
}

std::string connectedReply(const std::string& community)
{
    // The community goes in unescaped; carryOut escapes this text only for the log.
    return "Connected to " + community;
}

std::string connectionFailedReply(const std::string& community)
{
    return "Connection to " + community + " failed";
}

}  // namespace Velkarn
