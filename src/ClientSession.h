#pragma once

#include <string>

#include "PipeConnection.h"

namespace Velkarn {

// Serves the connected client one message and one reply at a time until it
// leaves, an error ends the conversation, or the service stops. The client's
// description names it in the events its commands report.
void handleClient(PipeConnection& connection, const std::string& client);

}  // namespace Velkarn
