// A service that takes its time to start, for the tests of what the remover
// does with a service in the middle of its start (which refuses the stop).
// Registered by a test under the service's name, with its mode in the image path:
//   slow-start-service.exe rising <ms>  START_PENDING for <ms>, the checkpoint
//                                       raised every 250 ms, then RUNNING
//   slow-start-service.exe stalled      START_PENDING with the checkpoint never
//                                       raised, until the gate event is set
// A wait hint of 1 s either way. Once running it stops at the stop control.
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

const char* const gateEventName = "Global\\VelkarnTestStartGate";
const DWORD waitHintMs = 1000;
const DWORD checkpointIntervalMs = 250;

SERVICE_STATUS_HANDLE statusHandle = nullptr;
SERVICE_STATUS status = {};
HANDLE stopEvent = nullptr;
bool stalled = false;
DWORD risingMs = 0;

void report(DWORD state, DWORD checkpoint)
{
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwCheckPoint = checkpoint;
    status.dwWaitHint = state == SERVICE_START_PENDING ? waitHintMs : 0;
    SetServiceStatus(statusHandle, &status);
}

void WINAPI handler(DWORD control)
{
    if (control == SERVICE_CONTROL_STOP)
        SetEvent(stopEvent);
}

void WINAPI serviceMain(DWORD argumentCount, LPSTR* arguments)
{
    stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The first argument is the name the service manager started it under.
    statusHandle = RegisterServiceCtrlHandlerA(argumentCount > 0 ? arguments[0] : "", handler);
    if (statusHandle == nullptr || stopEvent == nullptr)
        return;
    report(SERVICE_START_PENDING, 1);
    if (stalled) {
        HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, gateEventName);
        if (gate != nullptr) {
            WaitForSingleObject(gate, INFINITE);
            CloseHandle(gate);
        }
    } else {
        DWORD checkpoint = 1;
        for (DWORD elapsed = 0; elapsed < risingMs; elapsed += checkpointIntervalMs) {
            Sleep(checkpointIntervalMs);
            report(SERVICE_START_PENDING, ++checkpoint);
        }
    }
    report(SERVICE_RUNNING, 0);
    WaitForSingleObject(stopEvent, INFINITE);
    report(SERVICE_STOPPED, 0);
}

}  // namespace

int main(int argc, char** argv)
{
    stalled = argc > 1 && std::strcmp(argv[1], "stalled") == 0;
    risingMs = argc > 2 ? static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)) : 0;
    char name[] = "";
    SERVICE_TABLE_ENTRYA table[] = {{name, serviceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
