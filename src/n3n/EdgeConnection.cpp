#include "n3n/EdgeConnection.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "common/ClientText.h"
#include "common/EventLog.h"
#include "n3n/EdgeCommandLine.h"
#include "n3n/EdgeProfile.h"
#include "n3n/KeepRunningSection.h"
#include "n3n/ManagementApi.h"
#include "n3n/ManagementPort.h"
#include "n3n/N3NModule.h"
#include "n3n/Supernode.h"

namespace N3NHelper {

const char* const defaultCommunity = "main";

namespace {

// How often the start looks for the edge's management API.
const DWORD apiPollMs = 50;

static_assert(edgeStartupWaitMs % 1000 == 0 && edgeStopBoundMs % 1000 == 0,
              "the start's and the stop's lines tell their waits in whole seconds");

const char* const nulCommunityMessage = "Failed to start edge: community contains a NUL byte";
const char* const untranslatableCommunityMessage =
    "Failed to start edge: community is not valid text in the ANSI code page";
const char* const locateFailedMessage = "Failed to locate n3n-edge.exe. Aborting...";
const char* const abandonedEdgeMessage = "Ended the edge process that provided no keep-running word";
const char* const stoppingMessage = "Connect abandoned: the service is stopping";
const char* const endedOnItsOwnPrefix = "The edge ended on its own with exit code ";
const char* const endedDuringStartPrefix = "The edge ended during its start with exit code ";
const char* const connectFailedPrefix = "Connect failed. Error: ";

bool edgeProgramExists(const std::wstring& path)
{
    std::error_code error;
    // Anything but a clear "exists" (missing, or unreadable folder) counts as absent.
    return std::filesystem::exists(std::filesystem::path(path), error) && !error;
}

// Ends an edge that was started but is not to be held. The reason for the
// failed connect stays the last error.
void abandon(EdgeProcess& edge, const char* why)
{
    const DWORD reason = GetLastError();
    if (edge.terminate())
        LOG_INFO(why);
    SetLastError(reason);
}

// The community and program path as the edge is started with them; false after
// the ERROR line, with the reason as the last error.
bool prepareStart(const std::string& community, std::wstring& programDirectory,
                  std::wstring& applicationName, std::wstring& commandLine, std::string& supernode)
{
    if (community.find('\0') != std::string::npos) {
        LOG_ERROR(nulCommunityMessage);
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (community.size() > longestCommunityBytes) {
        LOG_ERROR("Failed to start edge: the community is " + std::to_string(community.size()) +
                  " bytes long; the edge takes at most " + std::to_string(longestCommunityBytes));
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::wstring wideCommunity;
    if (!ansiToUtf16(community, wideCommunity)) {
        LOG_ERROR(untranslatableCommunityMessage);
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    // The program path came from the system in the same code page; one that does
    // not convert back names nothing that could be started.
    if (!ansiToUtf16(programLocation.programDirectory, programDirectory) ||
        !edgeProgramExists(edgeProgramPath(programDirectory))) {
        LOG_ERROR(locateFailedMessage);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // Read at every connect, so a changed setting takes effect without a restart.
    SupernodeSource source = SupernodeSource::BuiltIn;
    if (!chooseSupernode(supernode, source))
        return false;
    LOG_INFO("Starting the edge against supernode " + supernode +
             (source == SupernodeSource::Setting ? " (Supernode setting)" : " (built-in default)"));
    applicationName = edgeProgramPath(programDirectory);
    // Checked to be a host name and a port: ASCII.
    commandLine = buildEdgeCommandLine(programDirectory, wideCommunity, widenAscii(supernode.c_str()));
    return true;
}

// An edge that ended before it was held: the connect fails naming its exit
// code and its last words, which usually say why. False, with the reason as
// the last error.
bool failEndedDuringStart(EdgeProcess& edge)
{
    edge.finishOutput();
    const std::string lastLine = edge.lastOutputLine();
    LOG_ERROR(endedDuringStartPrefix + exitCodeText(edge.exitCode()) +
              (lastLine.empty() ? std::string() : ": " + escapeClientText(lastLine)));
    SetLastError(ERROR_PROCESS_ABORTED);
    return false;
}

// The management port and password of one start. False after the ERROR line.
bool prepareManagement(USHORT& port, std::string& password)
{
    if (!startWinsock() || !chooseFreeLoopbackPort(port)) {
        LOG_FAILED_CALL("Failed to choose the edge's management port. Error: ");
        return false;
    }
    password = newManagementPassword();
    if (password.empty()) {
        LOG_FAILED_CALL("Failed to make the edge's management password. Error: ");
        return false;
    }
    return true;
}

}  // namespace

std::string edgeEndedReason(DWORD exitCode, const std::string& lastOutputLine)
{
    std::string reason = "the edge ended with exit code " + exitCodeText(exitCode);
    if (!lastOutputLine.empty())
        reason += ": " + lastOutputLine;
    return reason;
}

EdgeConnection::EdgeConnection(const StopSignal& stop) : stop_(stop)
{
    GetSystemTime(&since_);
}

EdgeConnection::~EdgeConnection()
{
    release();
}

bool EdgeConnection::stopRaised() const
{
    return stop_.event() != nullptr && WaitForSingleObject(stop_.event(), 0) == WAIT_OBJECT_0;
}

void EdgeConnection::release()
{
    channel_.reset();
    edge_.reset();
    community_.clear();
    supernode_.clear();
    state_ = EdgeState();
    stateRefresh_.reset();
}

void EdgeConnection::noteFailure(const std::string& reason)
{
    lastFailure_.reason = reason;
    GetSystemTime(&lastFailure_.at);
}

// An edge that ended without being told to is released with a warning, and
// nothing more; the launcher decides whether to connect again.
void EdgeConnection::releaseEndedEdge()
{
    if (!edge_ || !edge_->ended())
        return;
    edge_->finishOutput();
    const DWORD code = edge_->exitCode();
    const std::string lastLine = edge_->lastOutputLine();
    const std::string community = community_;
    release();
    GetSystemTime(&since_);
    noteFailure(edgeEndedReason(code, lastLine));
    LOG_WARN(endedOnItsOwnPrefix + exitCodeText(code));
    reportEvent(EVENTLOG_WARNING_TYPE, VELKARN_EVENT_EDGE_ENDED, {community, exitCodeText(code)});
}

Disconnection EdgeConnection::disconnect(const std::function<void()>& stillWaiting)
{
    releaseEndedEdge();
    if (!edge_)
        return {};
    const Disconnection stopped{true, community_};
    channel_->requestStop();
    if (!edge_->waitForEnd(edgeStopBoundMs, stillWaiting)) {
        const DWORD pid = edge_->processId();
        edge_->terminate();
        LOG_WARN("Edge process " + std::to_string(pid) + " did not end within " +
                 std::to_string(edgeStopBoundMs / 1000) + " s of the stop value; ended it");
        reportEvent(EVENTLOG_WARNING_TYPE, VELKARN_EVENT_EDGE_TERMINATED, {stopped.community});
    }
    edge_->finishOutput();
    release();
    GetSystemTime(&since_);
    LOG_INFO("Disconnect complete");
    return stopped;
}

bool EdgeConnection::connect(const std::string& community, const std::shared_ptr<LogBudget>& logShare)
{
    disconnect(nullptr);

    const ErrorLineCapture errorLine;
    if (startEdge(community, logShare)) {
        GetSystemTime(&since_);
        return true;
    }
    const DWORD reason = GetLastError();
    // Each failure logs its ERROR line, the first of them naming the cause;
    // only the stop ends a connect with an INFO line.
    std::string why = errorLine.firstLine();
    if (why.empty())
        why = stopRaised() ? std::string(stoppingMessage)
                           : connectFailedPrefix + errorCodeText(reason);
    noteFailure(why);
    SetLastError(reason);
    return false;
}

bool EdgeConnection::startEdge(const std::string& community, const std::shared_ptr<LogBudget>& logShare)
{
    std::wstring programDirectory;
    std::wstring applicationName;
    std::wstring commandLine;
    std::string supernode;
    if (!prepareStart(community, programDirectory, applicationName, commandLine, supernode))
        return false;
    if (stopRaised()) {
        LOG_INFO(stoppingMessage);
        SetLastError(ERROR_OPERATION_ABORTED);
        return false;
    }

    USHORT port = 0;
    std::string password;
    EdgeProfile profile;
    if (!prepareManagement(port, password) || !profile.write(programDirectory, port, password))
        return false;

    auto edge = std::make_unique<EdgeProcess>();
    if (!edge->start(applicationName, commandLine, profile.environment(), logShare))
        return false;

    LOG_INFO("Waiting " + std::to_string(edgeStartupWaitMs / 1000) + "s for N3N to be ready");
    auto api = std::make_unique<ManagementApi>(port, password, edge->processId());
    const ULONGLONG started = GetTickCount64();
    bool apiAnswered = false;
    for (;;) {
        const ULONGLONG elapsedMs = GetTickCount64() - started;
        const DWORD remainingMs =
            elapsedMs >= edgeStartupWaitMs ? 0 : edgeStartupWaitMs - static_cast<DWORD>(elapsedMs);
        switch (
            edge->waitForStart(remainingMs < apiPollMs ? remainingMs : apiPollMs, stop_.event())) {
        case EdgeProcess::StartWait::Ended: return failEndedDuringStart(*edge);
        case EdgeProcess::StartWait::Stopped:
            abandon(*edge, stoppingMessage);
            SetLastError(ERROR_OPERATION_ABORTED);
            return false;
        case EdgeProcess::StartWait::Elapsed: break;
        }
        if (remainingMs == 0)
            break;
        const ManagementApi::Probe probe = api->probe();
        if (probe == ManagementApi::Probe::Ready) {
            apiAnswered = true;
            break;
        }
        if (probe == ManagementApi::Probe::ForeignListener) {
            // The password was not sent; the edge cannot be told to stop.
            LOG_ERROR(foreignListenerLine(port, api->foreignPid()));
            SetLastError(ERROR_ACCESS_DENIED);
            abandon(*edge, "Ended the edge whose management port another process holds");
            return false;
        }
        if (probe == ManagementApi::Probe::PasswordRefused) {
            LOG_ERROR(passwordRefusedLine(port));
            SetLastError(ERROR_ACCESS_DENIED);
            abandon(*edge, "Ended the edge that refused its management password");
            return false;
        }
    }
    // An edge that ended while it was probed is not held, whoever answered
    // the probe on its port.
    if (edge->ended())
        return failEndedDuringStart(*edge);
    LOG_INFO("Connecting to N3N Network!");

    std::unique_ptr<EdgeChannel> channel;
    if (apiAnswered) {
        LOG_INFO("The edge (process " + std::to_string(edge->processId()) +
                 ") answered on its management port " + std::to_string(port) +
                 "; it is stopped through it");
        channel = std::move(api);
    } else {
        auto word = std::make_unique<KeepRunningWord>();
        if (!word->hold()) {
            // An edge without a usable word cannot be told to stop: ended here
            // rather than left running unheld.
            abandon(*edge, abandonedEdgeMessage);
            return false;
        }
        channel = std::move(word);
    }
    // A stop that came during the last steps: no connect succeeds once it is raised.
    if (stopRaised()) {
        abandon(*edge, stoppingMessage);
        SetLastError(ERROR_OPERATION_ABORTED);
        return false;
    }

    edge_ = std::move(edge);
    channel_ = std::move(channel);
    community_ = community;
    supernode_ = supernode;
    refreshEdgeState();
    return true;
}

bool EdgeConnection::connectMain(const std::shared_ptr<LogBudget>& logShare)
{
    return connect(defaultCommunity, logShare);
}

bool EdgeConnection::connectedCommunity(std::string& community)
{
    releaseEndedEdge();
    community = community_;
    return static_cast<bool>(edge_);
}

bool EdgeConnection::isConnected()
{
    std::string community;
    return connectedCommunity(community);
}

HANDLE EdgeConnection::heldEdgeProcess() const
{
    return edge_ ? edge_->process() : nullptr;
}

void EdgeConnection::refreshEdgeState()
{
    const ULONGLONG now = GetTickCount64();
    if (!channel_ || !stateRefresh_.due(now))
        return;
    EdgeState state;
    const bool answered = channel_->readState(state);
    if (answered)
        state_ = state;
    stateRefresh_.readAt(now, answered);
}

EdgeReport EdgeConnection::report()
{
    releaseEndedEdge();
    refreshEdgeState();
    EdgeReport report;
    report.connected = static_cast<bool>(edge_);
    report.community = community_;
    report.pid = edge_ ? edge_->processId() : 0;
    report.since = since_;
    // The next edge's is read as a connect would read it: a changed setting shows at once.
    report.supernode = edge_ ? supernode_ : configuredSupernode();
    report.state = state_;
    report.lastFailure = lastFailure_;
    return report;
}

}  // namespace N3NHelper
