#pragma once

#include <string>

namespace Velkarn {

// Serves the connected client one message and one reply at a time until it
// leaves, an error ends the conversation, or the service stops running.
void handleClient();

// Writes one reply message; a failure is logged and ends the conversation.
void sendReply(const std::string& reply);

}  // namespace Velkarn
