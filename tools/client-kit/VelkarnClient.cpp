// The kit's C functions: argument checks, the client's two handles, and the
// result handed back as a code with the Windows error as the last error.
#include "velkarn_client.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "CommandText.h"
#include "CommunityText.h"
#include "InfoReply.h"
#include "PipeExchange.h"
#include "ServerCheck.h"
#include "common/UniqueResource.h"

// The destructors of the two members close their handles, and deleteClient is what runs them.
// After a failed exchange the pipe is empty but the client still exists, so the caller must still
// pass it to velkarn_close.
struct velkarn_client {
    UniqueFileHandle pipe;
    UniqueHandle ioEvent;  // manual reset, for the pipe's overlapped calls
};

namespace velkarn_kit {

namespace {

// How often an open looks for a pipe that the starting or running service
// has not made ready yet.
const DWORD missingPipePollMs = 50;

// Stops at 0 because the subtraction is unsigned: a deadline missed by 1 ms would otherwise turn
// into a huge wait. The cast loses nothing, as openClient sets the deadline at most one DWORD of
// milliseconds ahead.
DWORD millisecondsUntil(ULONGLONG deadline)
{
    const ULONGLONG now = GetTickCount64();
    return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

// Runs after the inner function has returned and its local handles are closed, so closing them
// cannot replace the error that the caller reads with GetLastError.
int finish(const KitResult& result)
{
    SetLastError(result.systemError);
    return result.code;
}

KitResult invalidArgument()
{
    return KitResult{VELKARN_ERROR_INVALID_ARGUMENT, ERROR_INVALID_PARAMETER};
}

// The client's memory comes from the process heap rather than operator new,
// so that a C program links the static library without the C++ runtime.
velkarn_client* newClient()
{
    void* const memory = HeapAlloc(GetProcessHeap(), 0, sizeof(velkarn_client));
    // The members must be constructed in the raw memory: the moves in checkAndKeep would otherwise
    // assign over garbage handles.
    return memory == nullptr ? nullptr : new (memory) velkarn_client;
}

void deleteClient(velkarn_client* client)
{
    // HeapFree knows nothing of the members, so the destructor has to close the handles first.
    // Plain delete would not match HeapAlloc.
    client->~velkarn_client();
    HeapFree(GetProcessHeap(), 0, client);
}

// Before the first byte: a pipe served by anyone else is closed unwritten.
KitResult checkAndKeep(UniqueFileHandle pipe, UniqueHandle ioEvent, DWORD expectedServerPid,
                       velkarn_client*& opened)
{
    const KitResult check = checkPipeServer(pipe.get(), expectedServerPid);
    if (check.code != VELKARN_OK)
        return check;
    opened = newClient();
    if (opened == nullptr)
        return KitResult{VELKARN_ERROR_OUT_OF_MEMORY, ERROR_NOT_ENOUGH_MEMORY};
    // The handles move only once there is a client to hold them. On the returns above, the
    // by-value parameters still own both and close them.
    opened->pipe = std::move(pipe);
    opened->ioEvent = std::move(ioEvent);
    return kitOk();
}

// Tries until the pipe opens, a final result comes or the one deadline for all tries has passed.
// If the service is starting, wait is 120 ms and the calls take no time, it sleeps 50, 50 and 20
// ms and makes a fourth, last try with 0 ms left. With a wait of 0 there is still one try and one
// question to the service manager.
KitResult openClient(const velkarn_open_options* options, DWORD waitMs, velkarn_client*& opened)
{
    // Each option falls back by itself, so a caller may set just the process id and leave
    // pipe_name null.
    const char* const pipeName = options != nullptr && options->pipe_name != nullptr
                                     ? options->pipe_name
                                     : VELKARN_PIPE_NAME;
    const DWORD expectedServerPid = options != nullptr ? options->expected_server_pid : 0;

    // Made before the pipe is opened, so that a failure here does not take up the service's pipe.
    UniqueHandle ioEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!ioEvent)
        return KitResult{VELKARN_ERROR_OPEN_FAILED, GetLastError()};
    UniqueFileHandle pipe;
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    for (;;) {
        const KitResult open = openPipe(pipeName, millisecondsUntil(deadline), pipe);
        // Only a missing pipe is tried again here; any other failure ends the open. The handles
        // are moved just on the path that returns, so a further turn of the loop never meets an
        // emptied ioEvent.
        if (open.code != VELKARN_ERROR_NO_SERVICE)
            return open.code == VELKARN_OK ? checkAndKeep(std::move(pipe), std::move(ioEvent),
                                                          expectedServerPid, opened)
                                           : open;
        // Another server's pipe: its absence is all that is known.
        if (expectedServerPid != 0)
            return open;
        bool waitForPipe = false;
        const KitResult missing = explainMissingPipe(waitForPipe);
        // Measured again because openPipe and the service question take time too. When it is 0,
        // the caller gets the service's state as the reason instead of a bare
        // VELKARN_ERROR_NO_SERVICE.
        const DWORD left = millisecondsUntil(deadline);
        if (!waitForPipe || left == 0)
            return missing;
        Sleep(left < missingPipePollMs ? left : missingPipePollMs);
    }
}

// Every command goes through here, one message out and one reply back. The length is zeroed before
// the checks, so it is defined on every failure. A null message or reply is accepted only with a
// size of 0.
KitResult request(velkarn_client* client, const char* message, uint32_t messageLength, char* reply,
                  uint32_t replySize, uint32_t* replyLength, uint32_t timeoutMs)
{
    if (replyLength != nullptr)
        *replyLength = 0;
    if (client == nullptr || (message == nullptr && messageLength != 0) ||
        (reply == nullptr && replySize != 0))
        return invalidArgument();
    if (messageLength > VELKARN_MAX_MESSAGE)
        return KitResult{VELKARN_ERROR_MESSAGE_TOO_LONG, ERROR_INVALID_PARAMETER};
    if (!client->pipe)
        return KitResult{VELKARN_ERROR_NOT_OPEN, ERROR_INVALID_HANDLE};

    // The reply is taken whole into a buffer of the largest size, whatever the caller's buffer
    // holds. A caller's buffer that is too small therefore fails the call but leaves the pipe in
    // step for the next command.
    char received[VELKARN_MAX_REPLY];
    DWORD receivedLength = 0;
    const KitResult exchange = exchangeMessages(client->pipe.get(), client->ioEvent.get(), message,
                                                messageLength, received, receivedLength, timeoutMs);
    // A failed exchange may leave a reply on its way or half a message
    // behind: the next command must not read this one's reply.
    if (exchange.code != VELKARN_OK) {
        client->pipe.reset();
        return exchange;
    }
    // Set before the size check, so that VELKARN_ERROR_BUFFER_TOO_SMALL comes with the size
    // needed. The reply itself is dropped: asking again sends the command again.
    if (replyLength != nullptr)
        *replyLength = receivedLength;
    if (receivedLength > replySize)
        return KitResult{VELKARN_ERROR_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER};
    // With an empty reply the caller's buffer may be null, which memcpy must not be given.
    if (receivedLength != 0)
        std::memcpy(reply, received, receivedLength);
    // The NUL is added only where there is room. A 5-byte reply is ended by a NUL in a 6-byte
    // buffer, fills a 5-byte one without a NUL and fails with a 4-byte one, so callers must go by
    // the length.
    if (receivedLength < replySize)
        reply[receivedLength] = '\0';
    return kitOk();
}

// A typed command: the reply read into a buffer that holds every reply.
struct TypedReply {
    char bytes[VELKARN_REPLY_BUFFER_SIZE];
    uint32_t length;
};

// N counts the literal's NUL, which is not sent: "info" is an array of 5 and goes out as 4 bytes.
// Pass literals only, since a larger array would be sent with all that follows its text.
template <size_t N>
KitResult requestText(velkarn_client* client, const char (&command)[N], TypedReply& reply,
                      uint32_t timeoutMs)
{
    return request(client, command, static_cast<uint32_t>(N - 1), reply.bytes, sizeof reply.bytes,
                   &reply.length, timeoutMs);
}

// Where each member of velkarn_service_info ends, in order.
const size_t infoMemberEnds[] = {
    offsetof(velkarn_service_info, reached) + sizeof(velkarn_service_info::reached),
    offsetof(velkarn_service_info, community) + sizeof(velkarn_service_info::community),
    offsetof(velkarn_service_info, since) + sizeof(velkarn_service_info::since),
    offsetof(velkarn_service_info, supernode) + sizeof(velkarn_service_info::supernode),
    offsetof(velkarn_service_info, address) + sizeof(velkarn_service_info::address),
    offsetof(velkarn_service_info, failure) + sizeof(velkarn_service_info::failure),
    offsetof(velkarn_service_info, failed_at) + sizeof(velkarn_service_info::failed_at),
};

// The bytes of the members that lie wholly within the caller's size: its
// structure may be an older, smaller one, and a member it holds only in part
// would get text cut short, without its NUL.
size_t wholeInfoMembers(uint32_t size)
{
    // Needs infoMemberEnds in ascending order, as the last end that fits wins. A size one byte
    // short of the end of address gives the end of supernode, so address stays as the caller had
    // it.
    size_t whole = 0;
    for (const size_t end : infoMemberEnds)
        if (end <= size)
            whole = end;
    return whole;
}

// Fills the members of *info that its size holds from the info command's reply.
KitResult queryInfo(velkarn_client* client, velkarn_service_info* info, uint32_t timeoutMs)
{
    // The caller must set size before the call. The members ahead of community are the least a
    // caller can ask for.
    if (info == nullptr || info->size < offsetof(velkarn_service_info, community))
        return invalidArgument();
    TypedReply reply = {};
    const KitResult sent = requestText(client, "info", reply, timeoutMs);
    if (sent.code != VELKARN_OK)
        return sent;
    velkarn_service_info read = {};
    // The copy below also covers size, and would otherwise put 0 over the caller's value.
    read.size = info->size;
    switch (readInfoReply(reply.bytes, reply.length, read)) {
    case InfoReply::Read: break;
    case InfoReply::UnknownCommand: return KitResult{VELKARN_ERROR_SERVICE_TOO_OLD, 0};
    case InfoReply::Malformed: return KitResult{VELKARN_ERROR_UNEXPECTED_REPLY, 0};
    }
    // The only write to *info: on every failure above it the caller's structure is unchanged.
    std::memcpy(info, &read, wholeInfoMembers(info->size));
    return kitOk();
}

// The reason of the failed connect, as info tells it; "" where it cannot.
void copyFailureReason(velkarn_client* client, char* reason, uint32_t reasonSize)
{
    // A second exchange with its own time-out, so a failed connect can take longer than the
    // caller's timeoutMs. If it fails, reason keeps the empty text set by connectEdge and the
    // result is still VELKARN_ERROR_CONNECT_FAILED, though request may have closed the pipe.
    velkarn_service_info info = {};
    info.size = sizeof info;
    if (queryInfo(client, &info, VELKARN_STATUS_TIMEOUT_MS).code != VELKARN_OK || reasonSize == 0)
        return;
    const size_t length = std::strlen(info.failure);
    // Cut to leave room for the NUL: 20 characters into a buffer of 8 give 7 and the NUL.
    const size_t copied = length < reasonSize ? length : reasonSize - 1;
    std::memcpy(reason, info.failure, copied);
    reason[copied] = '\0';
}

// The connect of a community already in the ANSI code page; on a failure the
// reason, if the caller asked for it.
KitResult connectEdge(velkarn_client* client, const KitResult& conversion,
                      const AnsiCommunity& community, uint32_t timeoutMs, char* reason,
                      uint32_t reasonSize)
{
    // The order matters: reason is checked and emptied before any other return, so after those the
    // caller can print it without testing the result.
    if (reason == nullptr && reasonSize != 0)
        return invalidArgument();
    if (reasonSize != 0)
        reason[0] = '\0';
    if (client == nullptr)
        return invalidArgument();
    // The conversion's failure is handed in rather than returned by the callers, so that reason is
    // already empty when it is reported.
    if (conversion.code != VELKARN_OK)
        return conversion;
    char message[VELKARN_MAX_MESSAGE];
    DWORD messageLength = 0;
    if (!buildConnectMessage(community.bytes, message, messageLength))
        return KitResult{VELKARN_ERROR_MESSAGE_TOO_LONG, ERROR_INVALID_PARAMETER};
    TypedReply reply = {};
    const KitResult sent = request(client, message, messageLength, reply.bytes, sizeof reply.bytes,
                                   &reply.length, timeoutMs);
    if (sent.code != VELKARN_OK)
        return sent;
    switch (recognizeConnectReply(community.bytes, reply.bytes, reply.length)) {
    case ConnectReply::Connected: return kitOk();
    case ConnectReply::Failed:
        // The reply says only that it failed; info on the same pipe says why.
        if (reasonSize != 0)
            copyFailureReason(client, reason, reasonSize);
        // The Windows error is 0 because the exchange worked and the refusal is the service's own.
        // It also hides any error of the info request above.
        return KitResult{VELKARN_ERROR_CONNECT_FAILED, 0};
    case ConnectReply::Other: break;
    }
    return KitResult{VELKARN_ERROR_UNEXPECTED_REPLY, 0};
}

KitResult disconnectEdge(velkarn_client* client, uint32_t timeoutMs)
{
    TypedReply reply = {};
    const KitResult sent = requestText(client, "disconnect", reply, timeoutMs);
    if (sent.code != VELKARN_OK)
        return sent;
    // An unexpected reply leaves the pipe open, since it was read to its end and the next command
    // cannot meet its rest.
    return isDisconnectedReply(reply.bytes, reply.length)
               ? kitOk()
               : KitResult{VELKARN_ERROR_UNEXPECTED_REPLY, 0};
}

// Both outputs are set to "not connected" before anything is sent. A failure can therefore look
// like a disconnected edge, and callers must look at the result first.
KitResult queryStatus(velkarn_client* client, int* connected, char* community,
                      uint32_t communitySize, uint32_t timeoutMs)
{
    if (connected == nullptr || (community == nullptr && communitySize != 0))
        return invalidArgument();
    *connected = 0;
    if (communitySize != 0)
        community[0] = '\0';
    TypedReply reply = {};
    const KitResult sent = requestText(client, "status", reply, timeoutMs);
    if (sent.code != VELKARN_OK)
        return sent;
    DWORD offset = 0;
    switch (recognizeStatusReply(reply.bytes, reply.length, offset)) {
    case StatusReply::Disconnected: return kitOk();
    case StatusReply::Connected: break;
    case StatusReply::Other: return KitResult{VELKARN_ERROR_UNEXPECTED_REPLY, 0};
    }
    *connected = 1;
    // A null community asks for the flag alone. The flag is set before the size check below, so it
    // also holds when the name does not fit.
    if (community == nullptr)
        return kitOk();
    const uint32_t nameLength = reply.length - offset;
    // Unlike in request, the NUL must fit: a name of 8 bytes needs a buffer of 9.
    if (nameLength >= communitySize)
        return KitResult{VELKARN_ERROR_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER};
    std::memcpy(community, reply.bytes + offset, nameLength);
    community[nameLength] = '\0';
    return kitOk();
}

}  // namespace

}  // namespace velkarn_kit

using namespace velkarn_kit;

extern "C" {

int VELKARN_CALL velkarn_open(uint32_t wait_ms, velkarn_client** client)
{
    return velkarn_open_with(nullptr, wait_ms, client);
}

int VELKARN_CALL velkarn_open_with(const velkarn_open_options* options, uint32_t wait_ms,
                                   velkarn_client** client)
{
    if (client == nullptr)
        return finish(invalidArgument());
    *client = nullptr;
    // The caller's pointer is set only when the open succeeds. After a failure it is null, which
    // velkarn_close accepts.
    return finish(openClient(options, wait_ms, *client));
}

int VELKARN_CALL velkarn_request(velkarn_client* client, const char* message,
                                 uint32_t message_length, char* reply, uint32_t reply_size,
                                 uint32_t* reply_length, uint32_t timeout_ms)
{
    return finish(
        request(client, message, message_length, reply, reply_size, reply_length, timeout_ms));
}

int VELKARN_CALL velkarn_connect(velkarn_client* client, const char* community, uint32_t timeout_ms)
{
    // No reason buffer, so a failed connect does not send the extra info command.
    return velkarn_connect_ex(client, community, timeout_ms, nullptr, 0);
}

int VELKARN_CALL velkarn_connect_ex(velkarn_client* client, const char* community,
                                    uint32_t timeout_ms, char* reason, uint32_t reason_size)
{
    AnsiCommunity converted;
    const KitResult conversion = communityFromUtf8(community, converted);
    return finish(connectEdge(client, conversion, converted, timeout_ms, reason, reason_size));
}

int VELKARN_CALL velkarn_connect_w(velkarn_client* client, const wchar_t* community,
                                   uint32_t timeout_ms, char* reason, uint32_t reason_size)
{
    AnsiCommunity converted;
    const KitResult conversion = communityFromWide(community, converted);
    return finish(connectEdge(client, conversion, converted, timeout_ms, reason, reason_size));
}

int VELKARN_CALL velkarn_disconnect(velkarn_client* client, uint32_t timeout_ms)
{
    return finish(disconnectEdge(client, timeout_ms));
}

int VELKARN_CALL velkarn_status(velkarn_client* client, int* connected, char* community,
                                uint32_t community_size, uint32_t timeout_ms)
{
    return finish(queryStatus(client, connected, community, community_size, timeout_ms));
}

int VELKARN_CALL velkarn_info(velkarn_client* client, velkarn_service_info* info,
                              uint32_t timeout_ms)
{
    return finish(queryInfo(client, info, timeout_ms));
}

void VELKARN_CALL velkarn_close(velkarn_client* client)
{
    // Closing the handles may change the last error. Keeping it lets a caller close the client
    // first and then report why the command before failed.
    const DWORD lastError = GetLastError();
    if (client != nullptr)
        deleteClient(client);
    SetLastError(lastError);
}

// The texts are literals: they stay valid for as long as the library is loaded and must not be
// freed.
const char* VELKARN_CALL velkarn_result_text(int result)
{
    switch (result) {
    case VELKARN_OK: return "done";
    case VELKARN_ERROR_INVALID_ARGUMENT: return "invalid argument";
    case VELKARN_ERROR_NO_SERVICE: return "no pipe: the service is not running";
    case VELKARN_ERROR_BUSY: return "the pipe stayed busy with another client";
    case VELKARN_ERROR_OPEN_FAILED: return "the pipe could not be opened";
    case VELKARN_ERROR_NOT_THE_SERVICE:
        return "the pipe is not served by the running service; nothing was sent";
    case VELKARN_ERROR_SERVICE_QUERY_FAILED:
        return "the service manager could not be asked for the service";
    case VELKARN_ERROR_MESSAGE_TOO_LONG: return "the message is longer than the service reads";
    case VELKARN_ERROR_NOT_OPEN: return "the pipe was closed by an earlier failure";
    case VELKARN_ERROR_SEND_FAILED: return "the message could not be sent";
    case VELKARN_ERROR_RECEIVE_FAILED: return "no reply: the conversation broke off";
    case VELKARN_ERROR_TIMEOUT: return "no reply within the time-out";
    case VELKARN_ERROR_REPLY_TOO_LONG: return "the reply is longer than any the service sends";
    case VELKARN_ERROR_BUFFER_TOO_SMALL: return "the reply does not fit the buffer";
    case VELKARN_ERROR_UNEXPECTED_REPLY: return "the reply is not one the command expects";
    case VELKARN_ERROR_CONNECT_FAILED: return "the service could not start the edge";
    case VELKARN_ERROR_OUT_OF_MEMORY: return "out of memory";
    case VELKARN_ERROR_NOT_INSTALLED: return "no pipe: the service is not installed";
    case VELKARN_ERROR_SERVICE_STOPPED: return "no pipe: the service is stopped";
    case VELKARN_ERROR_SERVICE_STARTING: return "no pipe yet: the service is still starting";
    case VELKARN_ERROR_NO_PIPE_YET:
        return "no pipe yet: the service is running but has not made its pipe ready";
    case VELKARN_ERROR_SERVICE_TOO_OLD:
        return "the service is older than this kit and has no info command";
    case VELKARN_ERROR_COMMUNITY_NOT_REPRESENTABLE:
        return "the community cannot be written in the system's ANSI code page";
    case VELKARN_ERROR_COMMUNITY_TOO_LONG: return "the community is longer than the edge takes";
    default: return "unknown result";
    }
}

uint32_t VELKARN_CALL velkarn_version(void)
{
    return VELKARN_MAKE_VERSION(VELKARN_KIT_VERSION_MAJOR, VELKARN_KIT_VERSION_MINOR,
                                VELKARN_KIT_VERSION_PATCH);
}

}  // extern "C"
