#include "ServiceInstaller.h"

#include <windows.h>

#include "VelkarnModule.h"

namespace Velkarn {

namespace {

const DWORD stopPauseMs = 1000;

// Closes a Service Control Manager handle on every return path.
class ServiceHandle {
public:
    explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
    ~ServiceHandle()
    {
        if (handle_ != nullptr)
            CloseServiceHandle(handle_);
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    SC_HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    SC_HANDLE handle_;
};

}  // namespace

std::string quotedImagePath(const std::string& executablePath)
{
    return "\"" + executablePath + "\"";
}

void installService(const std::string& name, const std::string& executablePath, bool retry)
{
    const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager) {
        LOG_ERROR("Failed to open service control manager. Error: " + errorCodeText(GetLastError()));
        return;
    }

    const std::string imagePath = quotedImagePath(executablePath);
    const ServiceHandle service(CreateServiceA(manager.get(), name.c_str(), name.c_str(),
                                               SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                               SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                               imagePath.c_str(), nullptr, nullptr, nullptr,
                                               nullptr, nullptr));
    if (!service) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_EXISTS && retry) {
            removeService(name);
            installService(name, executablePath, false);
        } else {
            LOG_ERROR("Failed to create service. Error: " + errorCodeText(error));
        }
        return;
    }

    LOG_INFO("Service installed successfully.");
    if (StartServiceA(service.get(), 0, nullptr))
        LOG_INFO("Service started successfully.");
    else
        LOG_ERROR("Failed to start service. Error: " + errorCodeText(GetLastError()));
}

void removeService(const std::string& name)
{
    const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager) {
        LOG_ERROR("Failed to open service control manager. Error: " + errorCodeText(GetLastError()));
        return;
    }

    const ServiceHandle service(OpenServiceA(manager.get(), name.c_str(), DELETE | SERVICE_STOP));
    if (!service) {
        LOG_ERROR("Failed to open service. Error: " + errorCodeText(GetLastError()));
        return;
    }

    SERVICE_STATUS status = {};
    if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
        LOG_INFO("Stopping service...");
        Sleep(stopPauseMs);
    }

    if (DeleteService(service.get()))
        LOG_INFO("Service removed successfully.");
    else
        LOG_ERROR("Failed to delete service. Error: " + errorCodeText(GetLastError()));
}

}  // namespace Velkarn
