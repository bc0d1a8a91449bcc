#include "PipeServer.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "ClientIdentity.h"
#include "ClientSession.h"
#include "PipeConnection.h"
#include "PipeSecurity.h"
#include "ServiceWait.h"
#include "VelkarnModule.h"
#include "common/LogBudget.h"
#include "common/UniqueResource.h"
#include "velkarn_client.h"

namespace Velkarn {

const char* const pipeName = VELKARN_PIPE_NAME;

const DWORD pipeMode =
    PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
const DWORD pipeOpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED;

namespace {

// The two instances (one serves a client, the other is its waiting room) and
// the events their calls complete on, for as long as they live. Only the
// service thread creates, uses and closes them; closing ends each instance's
// client connection first.
class PipeInstances {
public:
    PipeInstances() = default;
    PipeInstances(const PipeInstances&) = delete;
    PipeInstances& operator=(const PipeInstances&) = delete;
    ~PipeInstances() { close(); }

    void adopt(int slot, UniqueFileHandle pipe, UniqueHandle ioEvent)
    {
        pipes_[slot] = std::move(pipe);
        ioEvents_[slot] = std::move(ioEvent);
    }
    HANDLE pipe(int slot) const { return pipes_[slot].get(); }
    HANDLE ioEvent(int slot) const { return ioEvents_[slot].get(); }

    void close()
    {
        bool closed = false;
        for (int slot = 0; slot < pipeInstances; ++slot) {
            if (!pipes_[slot])
                continue;
            DisconnectNamedPipe(pipes_[slot].get());
            pipes_[slot].reset();
            ioEvents_[slot].reset();
            closed = true;
        }
        if (closed)
            LOG_INFO("Named pipe server stopped.");
    }

private:
    UniqueFileHandle pipes_[pipeInstances];
    UniqueHandle ioEvents_[pipeInstances];
};

// What became of an attempt to create the instance.
enum class Creation { Created, Retry, Impossible };

Creation createInstances(PipeInstances& created)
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

    for (int slot = 0; slot < pipeInstances; ++slot) {
        UniqueHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        if (!event) {
            LOG_FAILED_CALL("Failed to create event. Error: ");
            return Creation::Retry;
        }
        // The first instance takes the name, if no one else has it; the second
        // joins the service's own pipe.
        const DWORD openMode =
            slot == 0 ? pipeOpenMode : pipeOpenMode & ~FILE_FLAG_FIRST_PIPE_INSTANCE;
        UniqueFileHandle pipe(CreateNamedPipeA(pipeName, openMode, pipeMode, pipeInstances,
                                               pipeBufferBytes, pipeBufferBytes, 0,
                                               &security.attributes));
        if (!pipe) {
            // 231 or 5: another process holds the name.
            LOG_FAILED_CALL("Failed to create pipe server: Invalid Handle. Error: ");
            return Creation::Retry;
        }
        created.adopt(slot, std::move(pipe), std::move(event));
    }
    return Creation::Created;
}

// Each account's share of the log (LogBudget.h), for the life of the service.
// Shared: an edge an account started charges its output to the same share, on
// its reader's thread, for as long as it runs.
class ClientLogBudgets {
public:
    // The budget of the client's account, naming this client from now on.
    const std::shared_ptr<LogBudget>& of(const std::string& account, const std::string& client)
    {
        std::shared_ptr<LogBudget>& budget = budgets_[account];
        if (!budget)
            budget = std::make_shared<LogBudget>(clientLogBurstBytes, clientLogBytesPerSecond);
        budget->setClient(client);
        return budget;
    }

    // Tells of the lines left out that no later line of theirs has told of.
    void logLeftOutLines()
    {
        chargeLogTo(nullptr);
        for (auto& budget : budgets_) {
            const std::string notice = budget.second->takeNotice();
            if (!notice.empty())
                LOG_WARN(notice);
        }
    }

private:
    std::map<std::string, std::shared_ptr<LogBudget>> budgets_;
};

// Serves one client after another until the stop, or until an instance
// fails; the retry delay starts over after each client served. Both instances
// wait for clients; a client connected to the one is served, while the other is
// its waiting room: the client served is let go once a client has waited there
// holderGraceMs, and the instances then change places. Returns NO_ERROR, or the
// code of a failure after which this thread must serve no one (it could not
// stop impersonating a client). What a client makes the service log, up to
// the next client's lines, is charged to its account.
DWORD serveClients(PipeConnection* connections[pipeInstances], DWORD& retryDelayMs,
                   ClientLogBudgets& budgets, const StopSignal& stop,
                   N3NHelper::EdgeConnection& edge)
{
    for (PipeConnection* instance : {connections[0], connections[1]}) {
        if (!instance->startConnect()) {
            LOG_FAILED_CALL("Failed to connect to pipe. Error: ");
            return NO_ERROR;
        }
    }
    // The instance whose client, if any, has waited longest.
    int longestWaiting = 0;
    // Lines with no wait between them reach the file in one append: from a
    // conversation's last line through the next one's first message, as long
    // as the next client and its message are there already. Before a wait,
    // for a client or a pipe call, what was gathered is appended. (The client's
    // account, looked up once per account, may keep the lines up to its bound.)
    std::optional<LogLineBatch> gathering;
    for (;;) {
        LOG_INFO("Waiting for client connection");
        const int other = 1 - longestWaiting;
        WaitOutcome outcome = waitWatchingEdge(stop, connections[longestWaiting]->ioEvent(), 0, edge,
                                               connections[other]->ioEvent());
        if (outcome == WaitOutcome::TimedOut) {
            gathering.reset();
            outcome = waitWatchingEdge(stop, connections[longestWaiting]->ioEvent(), INFINITE, edge,
                                       connections[other]->ioEvent());
        }
        if (outcome != WaitOutcome::Signalled && outcome != WaitOutcome::SecondSignalled) {
            const DWORD error =
                outcome == WaitOutcome::Stopped ? ERROR_OPERATION_ABORTED : GetLastError();
            SetLastError(error);
            LOG_FAILED_PIPE_CALL("Failed to connect to pipe. Error: ", stop.raised());
            return NO_ERROR;
        }
        const int served = outcome == WaitOutcome::Signalled ? longestWaiting : other;
        PipeConnection& connection = *connections[served];
        if (!connection.completeConnect()) {
            LOG_FAILED_PIPE_CALL("Failed to connect to pipe. Error: ", stop.raised());
            return NO_ERROR;
        }
        std::string client;
        std::string account;
        if (identifyClient(connection.pipe(), client, account) ==
            Identification::StillImpersonating)
            return GetLastError();
        const std::shared_ptr<LogBudget>& share = budgets.of(account, client);
        chargeLogTo(share.get());
        if (!gathering)
            gathering.emplace();
        LOG_INFO("Client connected, processing");
        LOG_INFO(clientLinePrefix + client);
        WaitingRoom room(connections[1 - served]->ioEvent());
        handleClient(connection, client, share, &room, gathering);
        retryDelayMs = firstRetryDelayMs;
        if (connection.stopRequested())
            return NO_ERROR;
        // Ready for the next client on the same instance: the name stays taken.
        if (!DisconnectNamedPipe(connection.pipe())) {
            LOG_FAILED_CALL("Failed to disconnect pipe. Error: ");
            return NO_ERROR;
        }
        if (!connection.startConnect()) {
            LOG_FAILED_CALL("Failed to connect to pipe. Error: ");
            return NO_ERROR;
        }
        longestWaiting = 1 - served;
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
        PipeInstances created;
        const Creation creation = createInstances(created);
        if (creation == Creation::Impossible)
            return GetLastError();
        if (creation == Creation::Created) {
            PipeConnection first(created.pipe(0), created.ioEvent(0), stop, edge);
            PipeConnection second(created.pipe(1), created.ioEvent(1), stop, edge);
            PipeConnection* connections[pipeInstances] = {&first, &second};
            const DWORD fatal = serveClients(connections, retryDelayMs, budgets, stop, edge);
            chargeLogTo(nullptr);
            // No call may be pending on an instance that is closed.
            first.cancelConnect();
            second.cancelConnect();
            created.close();
            if (fatal != NO_ERROR)
                return fatal;
            if (stop.raised())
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

}  // namespace Velkarn
