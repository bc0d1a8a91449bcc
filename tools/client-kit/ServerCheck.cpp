#include "ServerCheck.h"

#include "common/UniqueResource.h"
#include "velkarn_client.h"

namespace {

// The process id of the running service, asked of the service manager with
// the least rights that answer it.
KitResult queryRunningServiceProcess(DWORD& processId)
{
    processId = 0;
    const UniqueServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return KitResult{VELKARN_ERROR_SERVICE_QUERY_FAILED, GetLastError()};
    const UniqueServiceHandle service(OpenServiceA(manager.get(), VELKARN_SERVICE_NAME, SERVICE_QUERY_STATUS));
    if (!service) {
        const DWORD error = GetLastError();
        // Not installed: whoever serves the pipe is not the service.
        return KitResult{error == ERROR_SERVICE_DOES_NOT_EXIST ? VELKARN_ERROR_NOT_THE_SERVICE
                                                                : VELKARN_ERROR_SERVICE_QUERY_FAILED,
                         error};
    }
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof status, &needed))
        return KitResult{VELKARN_ERROR_SERVICE_QUERY_FAILED, GetLastError()};
    // A service that is starting or stopping is not yet or no longer the
    // pipe's rightful server, and a stopped one reports no process.
    if (status.dwCurrentState != SERVICE_RUNNING)
        return KitResult{VELKARN_ERROR_NOT_THE_SERVICE, ERROR_SERVICE_NOT_ACTIVE};
    processId = status.dwProcessId;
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
        const KitResult query = queryRunningServiceProcess(rightfulPid);
        if (query.code != VELKARN_OK)
            return query;
    }
    if (serverPid != rightfulPid)
        return KitResult{VELKARN_ERROR_NOT_THE_SERVICE, 0};
    return kitOk();
}
