#include "PipeServer.h"

#include <algorithm>
#include <map>
#include <utility>

#include "ClientIdentity.h"
#include "ClientSession.h"
#include "PipeConnection.h"
#include "PipeSecurity.h"
#include "ServiceWait.h"
#include "VelkarnModule.h"
#include "common/LogBudget.h"
#include "common/UniqueResource.h"

namespace Velkarn {

const char* const pipeName = "\\\\.\\pipe\\TralvoVelkarn";

const DWORD pipeMode =
    PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
const DWORD pipeOpenMode =
    PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED;

namespace {

// The one instance. Only the service thread creates, uses and closes it; the
// lock only keeps cancelPipeIo from cancelling through a value that has been
// closed (and may have been handed out again to another file).
SRWLOCK instanceLock = SRWLOCK_INIT;
HANDLE instance = INVALID_HANDLE_VALUE;

void publishInstance(HANDLE pipe)
{
    const ExclusiveLock guard(instanceLock);
    instance = pipe;
}

// The instance and the event its calls complete on, for as long as it lives.
// Closing withdraws the instance from cancelPipeIo before the handle value
// becomes free for reuse, and ends the client's connection first.
class PipeInstance {
public:
    PipeInstance() = default;
    PipeInstance(const PipeInstance&) = delete;
    PipeInstance& operator=(const PipeInstance&) = delete;
    ~PipeInstance() { close(); }

    void adopt(UniqueFileHandle pipe, UniqueHandle ioEvent)
    {
        pipe_ = std::move(pipe);
        ioEvent_ = std::move(ioEvent);
        publishInstance(pipe_.get());
    }
    HANDLE pipe() const { return pipe_.get(); }
    HANDLE ioEvent() const { return ioEvent_.get(); }

    void close()
    {
        if (!pipe_)
            return;
        publishInstance(INVALID_HANDLE_VALUE);
        DisconnectNamedPipe(pipe_.get());
        pipe_.reset();
        ioEvent_.reset();
        LOG_INFO("Named pipe server stopped.");
    }

private:
    UniqueFileHandle pipe_;
    UniqueHandle ioEvent_;
};

// What became of an attempt to create the instance.
enum class Creation { Created, Retry, Impossible };

Creation createInstance(PipeInstance& created)
{
    LOG_INFO("Starting pipe server");

    PipeSecurity security;
    if (!buildPipeSecurity(security)) {
        // Never fall back to a weaker descriptor: without it there is no pipe,
        // and building it again would fail again.
        const DWORD error = LOG_FAILED_CALL("Failed to build pipe security. Error: ");
        SetLastError(error != NO_ERROR ? error : ERROR_INVALID_SECURITY_DESCR);
        return Creation::Impossible;
    }

    UniqueHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!event) {
        LOG_FAILED_CALL("Failed to create event. Error: ");
        return Creation::Retry;
    }

    UniqueFileHandle pipe(CreateNamedPipeA(pipeName, pipeOpenMode, pipeMode, 1, pipeBufferBytes,
                                           pipeBufferBytes, 0, &security.attributes));
    if (!pipe) {
        // 231 or 5: another process holds the name.
        LOG_FAILED_CALL("Failed to create pipe server: Invalid Handle. Error: ");
        return Creation::Retry;
    }

    created.adopt(std::move(pipe), std::move(event));
    return Creation::Created;
}

// Each account's share of the log (LogBudget.h), for the life of the service.
class ClientLogBudgets {
public:
    // The budget of the client's account, naming this client from now on.
    LogBudget& of(const std::string& account, const std::string& client)
    {
        const auto found =
            budgets_.emplace(account, LogBudget(clientLogBurstBytes, clientLogBytesPerSecond))
                .first;
        found->second.setClient(client);
        return found->second;
    }

    // Tells of the lines left out that no later line of theirs has told of.
    void logLeftOutLines()
    {
        chargeLogTo(nullptr);
        for (auto& budget : budgets_) {
            const std::string notice = budget.second.takeNotice();
            if (!notice.empty())
                LOG_WARN(notice);
        }
    }

private:
    std::map<std::string, LogBudget> budgets_;
};

// Serves one client after another on the instance until the stop, or until the
// instance fails; the retry delay starts over after each client served.
// Returns NO_ERROR, or the code of a failure after which this thread must serve
// no one (it could not stop impersonating a client). What a client makes the
// service log, up to the next client's lines, is charged to its account.
DWORD serveClients(PipeConnection& connection, HANDLE pipe, DWORD& retryDelayMs,
                   ClientLogBudgets& budgets)
{
    for (;;) {
        LOG_INFO("Waiting for client connection");
        if (!connection.connect()) {
            LOG_FAILED_PIPE_CALL("Failed to connect to pipe. Error: ", connection.stopRequested());
            return NO_ERROR;
        }
        std::string client;
        std::string account;
        if (identifyClient(pipe, client, account) == Identification::StillImpersonating)
            return GetLastError();
        chargeLogTo(&budgets.of(account, client));
        LOG_INFO("Client connected, processing");
        LOG_INFO(clientLinePrefix + client);
        handleClient(connection, client);
        retryDelayMs = firstRetryDelayMs;
        if (connection.stopRequested())
            return NO_ERROR;
        // Ready for the next client on the same instance: the name stays taken.
        if (!DisconnectNamedPipe(pipe)) {
            LOG_FAILED_CALL("Failed to disconnect pipe. Error: ");
            return NO_ERROR;
        }
    }
}

// TimedOut when the pause is over.
WaitOutcome pauseBeforeRetry(const StopSignal& stop, DWORD delayMs, N3NHelper::EdgeConnection& edge)
{
    LOG_INFO("Retrying pipe server in " + std::to_string(delayMs / 1000) + "s");
    return waitWatchingEdge(stop, nullptr, delayMs, edge);
}

// Creates the instance, serves clients on it and creates it again after a
// failure, until the stop; runPipeServer's result.
DWORD servePipe(const StopSignal& stop, N3NHelper::EdgeConnection& edge, ClientLogBudgets& budgets)
{
    DWORD retryDelayMs = firstRetryDelayMs;
    while (!stop.raised()) {
        PipeInstance created;
        const Creation creation = createInstance(created);
        if (creation == Creation::Impossible)
            return GetLastError();
        if (creation == Creation::Created) {
            PipeConnection connection(created.pipe(), created.ioEvent(), stop, edge);
            const DWORD fatal = serveClients(connection, created.pipe(), retryDelayMs, budgets);
            chargeLogTo(nullptr);
            created.close();
            if (fatal != NO_ERROR)
                return fatal;
            if (connection.stopRequested())
                return NO_ERROR;
        }
        // A failed instance (say, another process holds the pipe name) is
        // created again after a growing pause instead of being polled.
        const WaitOutcome pause = pauseBeforeRetry(stop, retryDelayMs, edge);
        if (pause == WaitOutcome::Stopped)
            return NO_ERROR;
        if (pause == WaitOutcome::Failed)
            return LOG_FAILED_CALL("Failed to wait before retrying the pipe server. Error: ");
        retryDelayMs = nextRetryDelayMs(retryDelayMs);
    }
    return NO_ERROR;
}

}  // namespace

DWORD nextRetryDelayMs(DWORD delayMs)
{
    return std::min(delayMs * 2, longestRetryDelayMs);
}

DWORD runPipeServer(const StopSignal& stop, N3NHelper::EdgeConnection& edge)
{
    ClientLogBudgets budgets;
    const DWORD result = servePipe(stop, edge, budgets);
    budgets.logLeftOutLines();
    return result;
}

void cancelPipeIo()
{
    const SharedLock guard(instanceLock);
    if (instance != INVALID_HANDLE_VALUE)
        CancelIoEx(instance, nullptr);
}

}  // namespace Velkarn
