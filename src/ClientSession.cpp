#include "ClientSession.h"

#include <windows.h>

#include "CommandProtocol.h"
#include "PipeServer.h"
#include "ServiceHost.h"
#include "VelkarnModule.h"
#include "n3n/N3NHelper.h"

namespace Velkarn {

namespace {

void carryOut(const Command& command)
{
    switch (command.kind) {
    case CommandKind::ConnectMain:
    case CommandKind::ConnectCommunity: {
        const bool isDefault = command.kind == CommandKind::ConnectMain;
        const std::string community = isDefault ? N3NHelper::defaultCommunity : command.community;
        const bool ok = isDefault ? N3NHelper::connectMain() : N3NHelper::connect(community);
        if (ok) {
            sendReply(connectedReply(community));
            LOG_INFO(connectedReply(community));
        } else {
            // Taken before the reply is written, so the logged reason is edge
            // control's and not whatever the write left behind.
            const DWORD reason = GetLastError();
            sendReply(connectionFailedReply(community));
            LOG_ERROR(connectionFailedReply(community) + ": " + errorCodeText(reason));
        }
        break;
    }
    case CommandKind::Disconnect:
        N3NHelper::disconnect();
        sendReply(disconnectedReply);
        LOG_INFO(disconnectedReply);
        break;
    default:
        sendReply(unknownCommandReply);
        LOG_WARN(unknownCommandReply);
        break;
    }
}

}  // namespace

void handleClient()
{
    pipeState = ClientConnected;
    char buffer[pipeBufferBytes];
    for (;;) {
        if (currentServiceState() != SERVICE_RUNNING)
            return;

        DWORD bytesRead = 0;
        if (!ReadFile(pipeHandle.load(), buffer, sizeof buffer, &bytesRead, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE) {
                LOG_INFO("Client disconnected.");
                pipeState = ClientGone;
            } else {
                LOG_ERROR("ReadFile failed, error: " + errorCodeText(error));
                pipeState = Failed;
            }
            return;
        }

        LOG_INFO("Received message: " + std::string(buffer, bytesRead));
        carryOut(recognizeCommand(buffer, bytesRead));

        if (pipeState != ClientConnected)
            return;
    }
}

void sendReply(const std::string& reply)
{
    DWORD bytesWritten = 0;
    if (!WriteFile(pipeHandle.load(), reply.data(), static_cast<DWORD>(reply.size()), &bytesWritten,
                   nullptr)) {
        LOG_ERROR("WriteFile failed, error: " + errorCodeText(GetLastError()));
        pipeState = Failed;
    }
}

}  // namespace Velkarn
