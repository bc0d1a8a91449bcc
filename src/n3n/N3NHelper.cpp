#include "n3n/N3NHelper.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "common/EventLog.h"
#include "common/UniqueResource.h"
#include "n3n/EdgeCommandLine.h"
#include "n3n/EdgeProcess.h"
#include "n3n/N3NModule.h"
#include "n3n/Supernode.h"

#ifndef VELKARN_SUPERNODE_HOST
#define VELKARN_SUPERNODE_HOST "supernode.invalid"
#endif

namespace N3NHelper {

const char* const keepRunningSectionName = "Global\\KeepN3NRunning";
const char* const supernodeHost = VELKARN_SUPERNODE_HOST;
const char* const defaultCommunity = "main";

namespace {

const char* const nulCommunityMessage = "Failed to start edge: community contains a NUL byte";
const char* const untranslatableCommunityMessage =
    "Failed to start edge: community is not valid text in the ANSI code page";
const char* const locateFailedMessage = "Failed to locate n3n-edge.exe. Aborting...";
const char* const abandonedEdgeMessage = "Ended the edge process that provided no keep-running word";
const char* const stoppingMessage = "Connect abandoned: the service is stopping";
const char* const endedOnItsOwnPrefix = "The edge ended on its own with exit code ";
const char* const endedDuringStartPrefix = "The edge ended during its start with exit code ";

// EdgeConnection: the held edge and its community. The service thread alone
// connects and disconnects; the lock keeps each operation whole for any other
// caller, so a disconnect waits for a connect in progress.
SRWLOCK edgeLock = SRWLOCK_INIT;
std::unique_ptr<EdgeProcess> heldEdge;
std::string heldCommunity;

bool edgeProgramExists(const std::wstring& path)
{
    std::error_code error;
    // Anything but a clear "exists" (missing, or unreadable folder) counts as absent.
    return std::filesystem::exists(std::filesystem::path(path), error) && !error;
}

bool stopRaised(HANDLE stopEvent)
{
    return stopEvent != nullptr && WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0;
}

void release()
{
    heldEdge.reset();
    heldCommunity.clear();
}

// Under the lock: an edge that ended without being told to is released with a
// warning, and nothing more; the launcher decides whether to connect again.
void releaseIfEnded()
{
    if (!heldEdge || !heldEdge->ended())
        return;
    const DWORD code = heldEdge->exitCode();
    const std::string community = heldCommunity;
    release();
    LOG_WARN(endedOnItsOwnPrefix + exitCodeText(code));
    reportEvent(EVENTLOG_WARNING_TYPE, VELKARN_EVENT_EDGE_ENDED, {community, exitCodeText(code)});
}

Disconnection disconnectHeld(const std::function<void()>& stillWaiting)
{
    releaseIfEnded();
    if (!heldEdge)
        return {};
    const Disconnection stopped{true, heldCommunity};
    if (!heldEdge->stopAndWait(edgeStopBoundMs, stillWaiting)) {
        const DWORD pid = heldEdge->processId();
        heldEdge->terminate();
        LOG_WARN("Edge process " + std::to_string(pid) + " did not end within " +
                 std::to_string(edgeStopBoundMs / 1000) + " s of the stop value; ended it");
        reportEvent(EVENTLOG_WARNING_TYPE, VELKARN_EVENT_EDGE_TERMINATED, {stopped.community});
    }
    release();
    LOG_INFO("Disconnect complete");
    return stopped;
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
bool prepareStart(const std::string& community, std::wstring& applicationName, std::wstring& commandLine)
{
    if (community.find('\0') != std::string::npos) {
        LOG_ERROR(nulCommunityMessage);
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
    std::wstring programDirectory;
    if (!ansiToUtf16(programLocation.programDirectory, programDirectory) ||
        !edgeProgramExists(edgeProgramPath(programDirectory))) {
        LOG_ERROR(locateFailedMessage);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // Read at every connect, so a changed setting takes effect without a restart.
    std::string supernode;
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

bool connectHeld(const std::string& community, HANDLE stopEvent)
{
    disconnectHeld(nullptr);

    std::wstring applicationName;
    std::wstring commandLine;
    if (!prepareStart(community, applicationName, commandLine))
        return false;
    if (stopRaised(stopEvent)) {
        LOG_INFO(stoppingMessage);
        SetLastError(ERROR_OPERATION_ABORTED);
        return false;
    }

    auto edge = std::make_unique<EdgeProcess>();
    if (!edge->start(applicationName, commandLine))
        return false;

    LOG_INFO("Waiting 2s for N3N to be ready");
    switch (edge->waitForStart(edgeStartupWaitMs, stopEvent)) {
    case EdgeProcess::StartWait::Ended:
        LOG_ERROR(endedDuringStartPrefix + exitCodeText(edge->exitCode()));
        SetLastError(ERROR_PROCESS_ABORTED);
        return false;
    case EdgeProcess::StartWait::Stopped:
        abandon(*edge, stoppingMessage);
        SetLastError(ERROR_OPERATION_ABORTED);
        return false;
    case EdgeProcess::StartWait::Elapsed:
        break;
    }
    LOG_INFO("Connecting to N3N Network!");

    if (!edge->holdKeepRunningWord()) {
        // An edge without a usable word cannot be told to stop: ended here
        // rather than left running unheld.
        abandon(*edge, abandonedEdgeMessage);
        return false;
    }
    // A stop that came during the last steps: no connect succeeds once it is raised.
    if (stopRaised(stopEvent)) {
        abandon(*edge, stoppingMessage);
        SetLastError(ERROR_OPERATION_ABORTED);
        return false;
    }

    heldEdge = std::move(edge);
    heldCommunity = community;
    return true;
}

}  // namespace

bool connect(const std::string& community, HANDLE stopEvent)
{
    const ExclusiveLock guard(edgeLock);
    return connectHeld(community, stopEvent);
}

bool connectMain(HANDLE stopEvent)
{
    return connect(defaultCommunity, stopEvent);
}

Disconnection disconnect(const std::function<void()>& stillWaiting)
{
    const ExclusiveLock guard(edgeLock);
    return disconnectHeld(stillWaiting);
}

bool connectedCommunity(std::string& community)
{
    const ExclusiveLock guard(edgeLock);
    releaseIfEnded();
    community = heldCommunity;
    return static_cast<bool>(heldEdge);
}

bool isConnected()
{
    std::string community;
    return connectedCommunity(community);
}

HANDLE heldEdgeProcess()
{
    const ExclusiveLock guard(edgeLock);
    return heldEdge ? heldEdge->process() : nullptr;
}

void releaseEndedEdge()
{
    const ExclusiveLock guard(edgeLock);
    releaseIfEnded();
}

}  // namespace N3NHelper
