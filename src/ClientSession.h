#pragma once

#include "PipeConnection.h"

namespace Velkarn {

// Serves the connected client one message and one reply at a time until it
// leaves, an error ends the conversation, or the service stops.
void handleClient(PipeConnection& connection);

}  // namespace Velkarn
