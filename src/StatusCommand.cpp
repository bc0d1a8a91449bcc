#include "StatusCommand.h"

#include "common/ClientText.h"
#include "common/UniqueResource.h"
#include "velkarn_client.h"

namespace Velkarn {

namespace {

// A connect in progress holds the pipe for up to about 12 s, and a client
// waiting behind another is served once that one has been let go, 5 s on; an
// administrator asking for the state waits that long at most, for the pipe and
// for the reply.
const uint32_t pipeWaitMs = 15000;

// The pipe's answer, or what kept it from answering.
StatusExit printPipeStatus(std::ostream& out)
{
    velkarn_client* client = nullptr;
    int connected = 0;
    char community[VELKARN_MAX_COMMUNITY + 1] = "";
    int result = velkarn_open(pipeWaitMs, &client);
    if (result == VELKARN_OK)
        result = velkarn_status(client, &connected, community, sizeof community, pipeWaitMs);
    velkarn_close(client);  // keeps the last error
    if (result != VELKARN_OK) {
        out << "Pipe: no answer: " << velkarn_result_text(result) << " (error " << GetLastError() << ")\n";
        return StatusExit::NoAnswer;
    }
    if (connected == 0) {
        out << "Pipe: Disconnected\n";
        return StatusExit::Disconnected;
    }
    // The community is a client's bytes: shown escaped, never as terminal controls.
    out << "Pipe: Connected to " << escapeClientText(community) << "\n";
    return StatusExit::Connected;
}

}  // namespace

std::string serviceStateName(DWORD state)
{
    switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
    case SERVICE_PAUSED: return "PAUSED";
    default: return "state " + std::to_string(state);
    }
}

StatusExit printServiceStatus(const char* name, std::ostream& out)
{
    const UniqueServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        out << "Service: the service manager could not be asked (error " << GetLastError() << ")\n";
        return StatusExit::QueryFailed;
    }
    const UniqueServiceHandle service(OpenServiceA(manager.get(), name, SERVICE_QUERY_STATUS));
    if (!service) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
            out << "Service: not installed\n";
            return StatusExit::NotInstalled;
        }
        out << "Service: could not be asked (error " << error << ")\n";
        return StatusExit::QueryFailed;
    }
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof status, &needed)) {
        out << "Service: could not be asked (error " << GetLastError() << ")\n";
        return StatusExit::QueryFailed;
    }
    out << "Service: " << serviceStateName(status.dwCurrentState);
    if (status.dwCurrentState == SERVICE_STOPPED) {
        // A service that ended because of a failure says so in its exit code.
        const DWORD exitCode = status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR
                                   ? status.dwServiceSpecificExitCode
                                   : status.dwWin32ExitCode;
        if (exitCode != 0)
            out << " (exit code " << exitCode << ")";
        out << "\n";
        return StatusExit::Stopped;
    }
    out << " (process " << status.dwProcessId << ")\n";
    if (status.dwCurrentState != SERVICE_RUNNING) {
        out << "Pipe: not asked while the service is " << serviceStateName(status.dwCurrentState) << "\n";
        return StatusExit::NoAnswer;
    }
    return printPipeStatus(out);
}

}  // namespace Velkarn
