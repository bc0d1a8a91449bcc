#include "n3n/N3NHelper.h"

#include <windows.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "common/Logger.h"
#include "common/ModuleLog.h"
#include "common/ProgramLocation.h"
#include "n3n/EdgeCommandLine.h"

#ifndef VELKARN_SUPERNODE_HOST
#define VELKARN_SUPERNODE_HOST "supernode.invalid"
#endif

namespace N3NHelper {

ProgramLocation programLocation = locateProgram();
Logger logger(programLocation.programDirectory);

const char* const keepRunningSectionName = "Global\\KeepN3NRunning";
const char* const supernodeHost = VELKARN_SUPERNODE_HOST;
const char* const defaultCommunity = "main";

namespace {

const DWORD edgeStartupWaitMs = 2000;
const DWORD keepRunningWordBytes = 4;
// A terminated process is gone at once; the bound only guards a broken system.
const DWORD abandonedEdgeWaitMs = 5000;

// EdgeConnection
STARTUPINFOA startupInfo;
PROCESS_INFORMATION processInfo;
bool connected = false;
HANDLE mappingHandle = nullptr;
volatile LONG* keepRunningWord = nullptr;

// connect and disconnect come from the service thread (client commands) and the
// dispatcher thread (the stop); each runs whole under this lock, so the stop's
// disconnect waits for a connect in progress and then stops the edge it started.
SRWLOCK edgeLock = SRWLOCK_INIT;

class EdgeLockGuard {
public:
    EdgeLockGuard() { AcquireSRWLockExclusive(&edgeLock); }
    ~EdgeLockGuard()
    {
        // Releasing must not disturb the reason a failed connect leaves behind.
        const DWORD lastError = GetLastError();
        ReleaseSRWLockExclusive(&edgeLock);
        SetLastError(lastError);
    }
    EdgeLockGuard(const EdgeLockGuard&) = delete;
    EdgeLockGuard& operator=(const EdgeLockGuard&) = delete;
};

bool edgeProgramExists(const std::string& path)
{
    // The path is ANSI text; the wide form names the same file on every runtime.
    const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    if (length <= 0)
        return false;
    std::wstring widePath(static_cast<size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &widePath[0], length) <= 0)
        return false;
    widePath.resize(static_cast<size_t>(length - 1));
    std::error_code error;
    // Anything but a clear "exists" (missing, or unreadable folder) counts as absent.
    return std::filesystem::exists(std::filesystem::path(widePath), error) && !error;
}

// An edge that started but did not share its keep-running word cannot be told to
// stop, so it is ended here rather than left running unheld.
void abandonStartedEdge()
{
    TerminateProcess(processInfo.hProcess, 1);
    WaitForSingleObject(processInfo.hProcess, abandonedEdgeWaitMs);
    CloseHandle(processInfo.hProcess);
    CloseHandle(processInfo.hThread);
    ZeroMemory(&processInfo, sizeof processInfo);
    LOG_INFO("Ended the edge process that provided no keep-running word");
}

void disconnectHeld()
{
    if (!connected)
        return;
    InterlockedExchange(keepRunningWord, 0);
    // No time limit: the edge's contract is to end once it reads 0, and the
    // edge must be gone before the service reports that it is off the network.
    WaitForSingleObject(processInfo.hProcess, INFINITE);
    UnmapViewOfFile(const_cast<LONG*>(keepRunningWord));
    keepRunningWord = nullptr;
    CloseHandle(mappingHandle);
    mappingHandle = nullptr;
    CloseHandle(processInfo.hProcess);
    CloseHandle(processInfo.hThread);
    LOG_INFO("Disconnect complete");
    connected = false;
}

bool connectHeld(const std::string& community)
{
    if (connected)
        disconnectHeld();

    ZeroMemory(&startupInfo, sizeof startupInfo);
    startupInfo.cb = sizeof startupInfo;
    ZeroMemory(&processInfo, sizeof processInfo);

    if (community.find('\0') != std::string::npos) {
        LOG_ERROR("Failed to start edge: community contains a NUL byte");
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const std::string commandLine =
        buildEdgeCommandLine(programLocation.programDirectory, community, supernodeHost);

    if (!edgeProgramExists(programLocation.programDirectory + edgeProgramRelativePath)) {
        LOG_ERROR("Failed to locate n3n-edge.exe. Aborting...");
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }

    std::vector<char> commandLineBuffer(commandLine.begin(), commandLine.end());
    commandLineBuffer.push_back('\0');
    if (!CreateProcessA(nullptr, commandLineBuffer.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                        nullptr, nullptr, &startupInfo, &processInfo)) {
        const DWORD error = GetLastError();
        LOG_ERROR("CreateProcess failed: " + errorCodeText(error));
        SetLastError(error);
        return false;
    }

    LOG_INFO("Waiting 2s for N3N to be ready");
    Sleep(edgeStartupWaitMs);
    LOG_INFO("Connecting to N3N Network!");

    mappingHandle = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, keepRunningSectionName);
    if (mappingHandle == nullptr) {
        const DWORD error = GetLastError();
        LOG_ERROR("OpenFileMapping failed!");
        abandonStartedEdge();
        SetLastError(error);
        return false;
    }

    keepRunningWord = static_cast<volatile LONG*>(
        MapViewOfFile(mappingHandle, FILE_MAP_ALL_ACCESS, 0, 0, keepRunningWordBytes));
    if (keepRunningWord == nullptr) {
        const DWORD error = GetLastError();
        LOG_ERROR("MapViewOfFile failed!");
        CloseHandle(mappingHandle);
        mappingHandle = nullptr;
        abandonStartedEdge();
        SetLastError(error);
        return false;
    }

    connected = true;
    return true;
}

}  // namespace

bool connect(const std::string& community)
{
    EdgeLockGuard guard;
    return connectHeld(community);
}

bool connectMain()
{
    return connect(defaultCommunity);
}

void disconnect()
{
    EdgeLockGuard guard;
    disconnectHeld();
}

bool isConnected()
{
    EdgeLockGuard guard;
    return connected;
}

}  // namespace N3NHelper
