// Test fixture, built into the test packages only: waits after StopServices, as
// Windows Installer itself does for a ServiceControl row with Wait set, until
// the service it asked to stop has stopped, and then until the service's files
// are free. Wine's msiexec sends the stop and goes on at once, so without this
// the copy of the new files races the old service's exit, and a loaded machine
// turns an upgrade into "reboot required" (3010) with the old files left.
//   await-service-stop.exe <service> <file>...
// Exit 0 when the service was not asked to stop (running, or not installed), or
// once it has stopped and every file can be opened for writing or is absent;
// 1 when that takes longer than Windows Installer's 30 s; 2 on bad arguments.
#include <windows.h>

#include <cstdio>

namespace {

const ULONGLONG boundMs = 30000;
const DWORD pollMs = 20;

// The service's state: SERVICE_STOPPED also when it is not installed or cannot be asked.
DWORD serviceState(SC_HANDLE service)
{
    SERVICE_STATUS status = {};
    if (service == nullptr || !QueryServiceStatus(service, &status))
        return SERVICE_STOPPED;
    return status.dwCurrentState;
}

bool fileFree(const char* path)
{
    const HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return true;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: await-service-stop <service> <file>...\n");
        return 2;
    }
    const ULONGLONG deadline = GetTickCount64() + boundMs;
    const SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    const SC_HANDLE service = manager != nullptr ? OpenServiceA(manager, argv[1], SERVICE_QUERY_STATUS) : nullptr;
    DWORD state = serviceState(service);
    while (state == SERVICE_STOP_PENDING && GetTickCount64() < deadline) {
        Sleep(pollMs);
        state = serviceState(service);
    }
    if (service != nullptr)
        CloseServiceHandle(service);
    if (manager != nullptr)
        CloseServiceHandle(manager);
    if (state == SERVICE_STOP_PENDING) {
        std::fprintf(stderr, "await-service-stop: %s did not stop within 30 s\n", argv[1]);
        return 1;
    }
    // A service that was not asked to stop keeps its files: nothing to wait for.
    if (state != SERVICE_STOPPED)
        return 0;
    for (int index = 2; index < argc; ++index) {
        while (!fileFree(argv[index])) {
            if (GetTickCount64() >= deadline) {
                std::fprintf(stderr, "await-service-stop: %s is still in use after 30 s\n", argv[index]);
                return 1;
            }
            Sleep(pollMs);
        }
    }
    return 0;
}
