#pragma once

#include <string>

#include "PipeConnection.h"

namespace Velkarn {

// Serves the connected client one message and one reply at a time until it
// leaves, an error ends the conversation, or the service stops. The client's
// description names it in the events its commands report.
// With a waiting room, the client is let go (with a line naming it) once the
// client waiting there has waited holderGraceMs, at its next read: no client
// can keep the others out, idle or busy.
void handleClient(PipeConnection& connection, const std::string& client,
                  WaitingRoom* room = nullptr);

// The line that names a client let go: this, then its description.
extern const char* const letGoLinePrefix;
// The WARN line of a client that closed its end before its reply was written:
// this, then the pipe's error code.
extern const char* const clientLeftBeforeReplyPrefix;

}  // namespace Velkarn
