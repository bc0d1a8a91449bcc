#pragma once

#include <windows.h>

#include "velkarn_client.h"

namespace velkarn_kit {

// The kit's commands as message bytes and the service's replies recognised,
// as plain functions over bytes. No allocation: the kit never throws.

// "connect" for the community main (community null or empty), otherwise
// "connect: " and the community, so that the service's tenth byte is its
// first. False when the community is longer than VELKARN_MAX_COMMUNITY.
bool buildConnectMessage(const char* community, char (&message)[VELKARN_MAX_MESSAGE], DWORD& length);

enum class ConnectReply { Connected, Failed, Other };
// "Connected to <community>" or "Connection to <community> failed" for the
// community the connect asked for (main for null or empty); anything else,
// such as the reply for another community, is Other.
ConnectReply recognizeConnectReply(const char* community, const char* reply, DWORD length);

bool isDisconnectedReply(const char* reply, DWORD length);

enum class StatusReply { Connected, Disconnected, Other };
// "Connected to <community>" (a community of at least one byte, found at
// reply + communityOffset) or "Disconnected".
StatusReply recognizeStatusReply(const char* reply, DWORD length, DWORD& communityOffset);

}  // namespace velkarn_kit
