#include "ClientSession.h"

#include "CommandProtocol.h"
#include "InfoReply.h"
#include "VelkarnModule.h"
#include "common/ClientText.h"
#include "common/EventLog.h"
#include "n3n/EdgeConnection.h"

namespace Velkarn {

namespace {

// What a pipe call fails with once the client has closed its end.
bool clientLeft(DWORD error)
{
    return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ||
           error == ERROR_PIPE_NOT_CONNECTED;
}

// The grace as the let-go lines tell it.
static_assert(holderGraceMs % 1000 == 0, "the let-go lines tell the grace in whole seconds");
std::string graceText()
{
    return std::to_string(holderGraceMs / 1000) + " s";
}

// Writes one reply message; false (logged) ends the conversation. A client
// that has gone before its reply (its own time-out, say) is no failure here,
// and neither is one let go, while another waits, because it leaves its
// replies unread (the waiting room bounds the write as it bounds a read).
bool sendReply(PipeConnection& connection, const std::string& reply, const std::string& client,
               WaitingRoom* room)
{
    if (connection.write(reply, room))
        return true;
    const DWORD error = GetLastError();
    if (connection.letGo()) {
        LOG_WARN(repliesUnreadLetGoLinePrefix() + client);
        SetLastError(error);
    } else if (clientLeft(error)) {
        LOG_WARN(clientLeftBeforeReplyPrefix + errorCodeText(error));
        SetLastError(error);
    } else {
        LOG_FAILED_PIPE_CALL("WriteFile failed, error: ", connection.stopRequested());
    }
    return false;
}

InfoFields infoFields(const N3NHelper::EdgeReport& report)
{
    InfoFields fields;
    fields.connected = report.connected;
    fields.community = report.community;
    fields.pid = report.pid;
    fields.since = report.since;
    fields.supernode = report.supernode;
    if (report.state.known)
        fields.reached =
            report.state.supernodeReached ? SupernodeReached::Yes : SupernodeReached::No;
    fields.address = report.state.address;
    fields.failure = report.lastFailure.reason;
    fields.failedAt = report.lastFailure.at;
    return fields;
}

// Carries out one command and answers it; false when the reply could not be written.
bool carryOut(PipeConnection& connection, const Command& command, const std::string& client,
              WaitingRoom* room, const std::shared_ptr<LogBudget>& logShare)
{
    const auto answer = [&](const std::string& reply) {
        return sendReply(connection, reply, client, room);
    };
    switch (command.kind) {
    case CommandKind::ConnectMain:
    case CommandKind::ConnectCommunity: {
        const bool isDefault = command.kind == CommandKind::ConnectMain;
        const std::string community = isDefault ? N3NHelper::defaultCommunity : command.community;
        N3NHelper::EdgeConnection& edge = connection.edge();
        const bool ok = edge.connect(community, logShare);
        if (ok) {
            const bool sent = answer(connectedReply(community));
            LOG_INFO(escapeClientText(connectedReply(community)));
            reportEvent(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_CONNECTED, {client, community});
            return sent;
        }
        // Taken before the reply is written, so the logged reason is edge
        // control's and not whatever the write left behind.
        const DWORD reason = GetLastError();
        const bool sent = answer(connectionFailedReply(community));
        LOG_FAILED_CODE(escapeClientText(connectionFailedReply(community)) + ": ", reason);
        reportEvent(EVENTLOG_ERROR_TYPE, VELKARN_EVENT_CONNECT_FAILED, {client, community, errorCodeText(reason)});
        return sent;
    }
    case CommandKind::Disconnect: {
        const N3NHelper::Disconnection done = connection.edge().disconnect();
        const bool sent = answer(disconnectedReply);
        LOG_INFO(disconnectedReply);
        if (done.stoppedEdge)
            reportEvent(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_DISCONNECTED, {client, done.community});
        else
            reportEvent(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_DISCONNECTED_WITHOUT_EDGE, {client});
        return sent;
    }
    case CommandKind::Status: {
        // Changes nothing: an edge found ended is only released, with its warning.
        std::string community;
        const std::string reply =
            connection.edge().connectedCommunity(community) ? connectedReply(community) : std::string(disconnectedReply);
        const bool sent = answer(reply);
        LOG_INFO(escapeClientText(reply));
        return sent;
    }
    case CommandKind::Info: {
        // Changes nothing either; the held edge is asked what it knows.
        const std::string reply = infoReply(infoFields(connection.edge().report()));
        const bool sent = answer(reply);
        LOG_INFO(escapeClientText(reply));
        return sent;
    }
    default: {
        const bool sent = answer(unknownCommandReply);
        LOG_WARN(unknownCommandReply);
        return sent;
    }
    }
}

}  // namespace

std::string letGoLinePrefix()
{
    return "Let go of the client for another that waited " + graceText() + ": ";
}

std::string repliesUnreadLetGoLinePrefix()
{
    return "Let go of the client that left its replies unread, for another that waited " +
           graceText() + ": ";
}

const char* const clientLeftBeforeReplyPrefix =
    "The client left before its reply was written: WriteFile failed, error: ";

void handleClient(PipeConnection& connection, const std::string& client,
                  const std::shared_ptr<LogBudget>& logShare, WaitingRoom* room,
                  std::optional<LogLineBatch>& gathering)
{
    char buffer[pipeBufferBytes];
    for (;;) {
        if (connection.stopRequested())
            return;
        // A client that keeps sending goes here, one that sends nothing in its read.
        if (room != nullptr && room->holderTimeLeftMs() == 0) {
            if (!gathering)
                gathering.emplace();
            LOG_INFO(letGoLinePrefix() + client);
            return;
        }

        DWORD bytesRead = 0;
        if (!connection.read(buffer, sizeof buffer, bytesRead, room)) {
            const DWORD error = GetLastError();
            if (!gathering)
                gathering.emplace();
            SetLastError(error);
            if (connection.letGo())
                LOG_INFO(letGoLinePrefix() + client);
            else if (clientLeft(GetLastError()))
                LOG_INFO("Client disconnected.");
            else
                LOG_FAILED_PIPE_CALL("ReadFile failed, error: ", connection.stopRequested());
            return;
        }

        const std::string message(buffer, bytesRead);
        LOG_INFO("Received message: " + escapeClientText(message));
        gathering.reset();
        if (!carryOut(connection, recognizeCommand(buffer, bytesRead), client, room, logShare))
            return;
    }
}

}  // namespace Velkarn
