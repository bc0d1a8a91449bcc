#include "ServerCheck.h"

#include "common/UniqueResource.h"
#include "velkarn_client.h"

namespace velkarn_kit {

namespace {

// What the kit keeps per process between opens: the service manager's handle
// (opening it is the costliest step of the check), and the service's process
// once seen running, held open so that its id cannot pass to another process
// while the kit trusts it. The service's own handle is never kept: an open
// handle would keep a deleted service's registration alive and refuse its
// reinstallation. Plain values, closed by the system at the process's end:
// closing them on the DLL's detach would call the service manager under the
// loader lock.
struct ServiceCache {
    SRWLOCK lock;
    SC_HANDLE manager;
    HANDLE process;  // SYNCHRONIZE; null when not known or not allowed
    DWORD processId;
};

ServiceCache kept = {SRWLOCK_INIT, nullptr, nullptr, 0};

void forgetProcess()
{
    if (kept.process != nullptr)
        CloseHandle(kept.process);
    kept.process = nullptr;
    kept.processId = 0;
}

// The service's status, asked of the service manager with the least rights
// that answer it. A failure's code: NOT_INSTALLED where the service does not
// exist, else SERVICE_QUERY_FAILED.
KitResult queryServiceStatus(SERVICE_STATUS_PROCESS& status)
{
    if (kept.manager == nullptr) {
        kept.manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (kept.manager == nullptr)
            return KitResult{VELKARN_ERROR_SERVICE_QUERY_FAILED, GetLastError()};
    }
    const UniqueServiceHandle service(
        OpenServiceA(kept.manager, VELKARN_SERVICE_NAME, SERVICE_QUERY_STATUS));
    if (!service) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST)
            return KitResult{VELKARN_ERROR_NOT_INSTALLED, error};
        // A manager handle gone stale is opened anew next time.
        CloseServiceHandle(kept.manager);
        kept.manager = nullptr;
        SetLastError(error);
        return KitResult{VELKARN_ERROR_SERVICE_QUERY_FAILED, error};
    }
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<BYTE*>(&status), sizeof status, &needed))
        return KitResult{VELKARN_ERROR_SERVICE_QUERY_FAILED, GetLastError()};
    return kitOk();
}

bool keptProcessAlive(DWORD serverPid)
{
    return kept.process != nullptr && kept.processId == serverPid &&
           WaitForSingleObject(kept.process, 0) == WAIT_TIMEOUT;
}

// The process id of the running service: the kept process while it lives and
// serves the pipe, else the service manager's answer.
KitResult rightfulServer(DWORD serverPid, DWORD& rightfulPid)
{
    const ExclusiveLock locked(kept.lock);
    if (keptProcessAlive(serverPid)) {
        rightfulPid = serverPid;
        return kitOk();
    }
    forgetProcess();
    SERVICE_STATUS_PROCESS status = {};
    const KitResult query = queryServiceStatus(status);
    if (query.code != VELKARN_OK) {
        // Not installed: whoever serves the pipe is not the service.
        return query.code == VELKARN_ERROR_NOT_INSTALLED
                   ? KitResult{VELKARN_ERROR_NOT_THE_SERVICE, query.systemError}
                   : query;
    }
    // A service that is starting or stopping is not yet or no longer the
    // pipe's rightful server, and a stopped one reports no process.
    if (status.dwCurrentState != SERVICE_RUNNING)
        return KitResult{VELKARN_ERROR_NOT_THE_SERVICE, ERROR_SERVICE_NOT_ACTIVE};
    rightfulPid = status.dwProcessId;
    // Where the caller may wait on the service's process, later opens trust
    // it without asking while it lives; otherwise they ask again.
    if (rightfulPid == serverPid) {
        kept.process = OpenProcess(SYNCHRONIZE, FALSE, rightfulPid);
        kept.processId = kept.process != nullptr ? rightfulPid : 0;
    }
    return kitOk();
}

}  // namespace

KitResult checkPipeServer(HANDLE pipe, DWORD expectedServerPid)
{
    ULONG serverPid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &serverPid))
        return KitResult{VELKARN_ERROR_OPEN_FAILED, GetLastError()};
    DWORD rightfulPid = expectedServerPid;
    if (rightfulPid == 0) {
        const KitResult query = rightfulServer(serverPid, rightfulPid);
        if (query.code != VELKARN_OK)
            return query;
    }
    if (serverPid != rightfulPid)
        return KitResult{VELKARN_ERROR_NOT_THE_SERVICE, 0};
    return kitOk();
}

KitResult explainMissingPipe(bool& waitForPipe)
{
    waitForPipe = false;
    SERVICE_STATUS_PROCESS status = {};
    {
        const ExclusiveLock locked(kept.lock);
        const KitResult query = queryServiceStatus(status);
        if (query.code == VELKARN_ERROR_NOT_INSTALLED)
            return query;
        // The state is not known: no pipe is all that can be said.
        if (query.code != VELKARN_OK)
            return KitResult{VELKARN_ERROR_NO_SERVICE, ERROR_FILE_NOT_FOUND};
    }
    switch (status.dwCurrentState) {
    case SERVICE_STOPPED:
    case SERVICE_STOP_PENDING:
        return KitResult{VELKARN_ERROR_SERVICE_STOPPED, ERROR_SERVICE_NOT_ACTIVE};
    case SERVICE_START_PENDING:
        waitForPipe = true;
        return KitResult{VELKARN_ERROR_SERVICE_STARTING, ERROR_FILE_NOT_FOUND};
    default: waitForPipe = true; return KitResult{VELKARN_ERROR_NO_PIPE_YET, ERROR_FILE_NOT_FOUND};
    }
}

}  // namespace velkarn_kit
