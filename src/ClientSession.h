#pragma once

#include <memory>
#include <optional>
#include <string>

#include "PipeConnection.h"
#include "common/LogBudget.h"
#include "common/Logger.h"

namespace Velkarn {

// Serves the connected client one message and one reply at a time until it
// leaves, an error ends the conversation, or the service stops. The client's
// description names it in the events its commands report.
// With a waiting room, the client is let go (with a line naming it) once the
// client waiting there has waited holderGraceMs, at its next read or in the
// write of a reply it leaves unread: no client can keep the others out, idle,
// busy or not reading. Alone, it may take its replies as slowly as it likes.
// The lines logged go into the batch `gathering` while nothing waits: the
// batch, if open, is appended before a command is carried out (edge control
// logs and waits of its own), and opened again for the conversation's last
// line, so that the caller's lines up to its next wait join it.
// logShare is the client's account's share of the log: an edge it starts
// charges its output there.
void handleClient(PipeConnection& connection, const std::string& client,
                  const std::shared_ptr<LogBudget>& logShare, WaitingRoom* room,
                  std::optional<LogLineBatch>& gathering);

// The INFO line that names a client let go: this, then its description.
std::string letGoLinePrefix();  // "Let go of the client for another that waited 5 s: "
// The WARN line that names a client let go in the write of a reply it left
// unread: this, then its description.
std::string repliesUnreadLetGoLinePrefix();
// The WARN line of a client that closed its end before its reply was written:
// this, then the pipe's error code.
extern const char* const clientLeftBeforeReplyPrefix;

}  // namespace Velkarn
