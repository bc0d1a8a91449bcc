/*
 * Builds the connect command as bytes and classifies the service's replies by exact comparison.
 * Messages and replies carry an explicit length and no NUL, so lengths are compared before bytes
 * are read. The fixed texts below serve both sides, and a connect without a community is matched
 * against the default name in its reply.
 */
#include "CommandText.h"

#include <cstring>

namespace velkarn_kit {

namespace {

const char connectCommand[] = "connect";
const char connectSeparator[] = ": ";
const char connectedPrefix[] = "Connected to ";
const char connectionPrefix[] = "Connection to ";
const char failedSuffix[] = " failed";
const char disconnectedReply[] = "Disconnected";
const char defaultCommunity[] = "main";

// Literal lengths without their NUL.
template <size_t N>
constexpr DWORD textLength(const char (&)[N])
{
    return static_cast<DWORD>(N - 1);
}

template <size_t N>
bool startsWith(const char* bytes, DWORD length, const char (&prefix)[N])
{
    // The length test comes first so that memcmp stays inside a reply shorter than the prefix.
    return length >= textLength(prefix) && std::memcmp(bytes, prefix, textLength(prefix)) == 0;
}

template <size_t N>
bool equals(const char* bytes, DWORD length, const char (&text)[N])
{
    return length == textLength(text) && std::memcmp(bytes, text, length) == 0;
}

bool isEmpty(const char* community)
{
    return community == nullptr || community[0] == '\0';
}

}  // namespace

bool buildConnectMessage(const char* community, char (&message)[VELKARN_MAX_MESSAGE], DWORD& length)
{
    std::memcpy(message, connectCommand, textLength(connectCommand));
    length = textLength(connectCommand);
    if (isEmpty(community))
        return true;
    const size_t communityLength = std::strlen(community);
    // This check alone bounds the copy below, so VELKARN_MAX_MESSAGE must hold nine bytes more
    // than VELKARN_MAX_COMMUNITY. On false, length is already 7 and message holds the bare
    // command, so the caller must go by the result.
    if (communityLength > VELKARN_MAX_COMMUNITY)
        return false;
    std::memcpy(message + length, connectSeparator, textLength(connectSeparator));
    length += textLength(connectSeparator);
    std::memcpy(message + length, community, communityLength);
    length += static_cast<DWORD>(communityLength);
    return true;
}

ConnectReply recognizeConnectReply(const char* community, const char* reply, DWORD length)
{
    const char* const name = isEmpty(community) ? defaultCommunity : community;
    const size_t nameLength = std::strlen(name);
    // startsWith has to run first, or the unsigned subtraction would wrap on a short reply. For
    // main, the length must be 13 + 4 = 17, so a longer community that begins with main does not
    // match.
    if (startsWith(reply, length, connectedPrefix) && length - textLength(connectedPrefix) == nameLength &&
        std::memcmp(reply + textLength(connectedPrefix), name, nameLength) == 0)
        return ConnectReply::Connected;
    // For main, 14 + 4 + 7 = 25 bytes; the exact total keeps both comparisons below within the
    // reply.
    if (startsWith(reply, length, connectionPrefix) &&
        length - textLength(connectionPrefix) == nameLength + textLength(failedSuffix) &&
        std::memcmp(reply + textLength(connectionPrefix), name, nameLength) == 0 &&
        std::memcmp(reply + textLength(connectionPrefix) + nameLength, failedSuffix, textLength(failedSuffix)) == 0)
        return ConnectReply::Failed;
    return ConnectReply::Other;
}

bool isDisconnectedReply(const char* reply, DWORD length)
{
    return equals(reply, length, disconnectedReply);
}

StatusReply recognizeStatusReply(const char* reply, DWORD length, DWORD& communityOffset)
{
    communityOffset = 0;
    if (isDisconnectedReply(reply, length))
        return StatusReply::Disconnected;
    // A reply that ends right after the prefix names no community and falls through to Other.
    if (startsWith(reply, length, connectedPrefix) && length > textLength(connectedPrefix)) {
        communityOffset = textLength(connectedPrefix);
        return StatusReply::Connected;
    }
    return StatusReply::Other;
}

}  // namespace velkarn_kit
