#include "ServiceInstaller.h"

#include <algorithm>

#include "InstallLocationCheck.h"
#include "VelkarnModule.h"
#include "common/ClientText.h"
#include "common/EventLog.h"
#include "common/ServiceSettings.h"
#include "common/UniqueResource.h"

#ifndef VELKARN_SERVICE_DESCRIPTION
#error "VELKARN_SERVICE_DESCRIPTION comes from the build (CMakeLists.txt), the one source of the text"
#endif

namespace Velkarn {

const char* const serviceDescription = VELKARN_SERVICE_DESCRIPTION;
const DWORD configureServiceAccess = SERVICE_CHANGE_CONFIG | SERVICE_START;

namespace {

// How long --remove waits for a running service to stop before deleting its
// registration anyway (the SCM then deletes it once the process has ended).
const DWORD stopBoundMs = 30000;
const DWORD stopPollMs = 50;
// The least time a start is given to show progress, whatever its wait hint says.
const DWORD startProgressFloorMs = 1000;
const DWORD failureResetSeconds = 24 * 60 * 60;

// The failure actions only warn, since the service runs as asked without them
// and not every system keeps them.
void setFailureActions(SC_HANDLE service)
{
    std::array<SC_ACTION, 3> actions = {};
    SERVICE_FAILURE_ACTIONSA failureActions = serviceFailureActions(actions);
    if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failureActions))
        LOG_WARN("Failed to set the service failure actions. Error: " + errorCodeText(GetLastError()));
    SERVICE_FAILURE_ACTIONS_FLAG nonZeroExitIsFailure = {TRUE};
    if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &nonZeroExitIsFailure))
        LOG_WARN("Failed to set the service failure actions flag. Error: " + errorCodeText(GetLastError()));
}

// Description and failure actions. A missing description is an error.
bool describeService(SC_HANDLE service)
{
    SERVICE_DESCRIPTIONA description = {const_cast<LPSTR>(serviceDescription)};
    if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &description)) {
        LOG_FAILED_CALL("Failed to set the service description. Error: ");
        return false;
    }
    setFailureActions(service);
    return true;
}

bool createParametersKey(UniqueRegistryKey& key)
{
    const LSTATUS created = RegCreateKeyExA(HKEY_LOCAL_MACHINE, parametersKeyPath, 0, nullptr,
                                            REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, key.put(), nullptr);
    if (created != ERROR_SUCCESS) {
        LOG_FAILED_CODE("Failed to open the service's Parameters key. Error: ", static_cast<DWORD>(created));
        return false;
    }
    return true;
}

bool storeSupernode(const std::string& supernode)
{
    UniqueRegistryKey key;
    if (!createParametersKey(key))
        return false;
    const LSTATUS stored = RegSetValueExA(key.get(), supernodeValueName, 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(supernode.c_str()),
                                          static_cast<DWORD>(supernode.size() + 1));
    if (stored != ERROR_SUCCESS) {
        LOG_FAILED_CODE("Failed to store the Supernode setting. Error: ", static_cast<DWORD>(stored));
        return false;
    }
    LOG_INFO("Supernode setting stored: " + supernode);
    return true;
}

bool storeLogTimestamps(const std::string& choice)
{
    UniqueRegistryKey key;
    if (!createParametersKey(key))
        return false;
    const DWORD value = choice == "1" ? 1 : 0;
    const LSTATUS stored = RegSetValueExA(key.get(), logTimestampsValueName, 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&value), sizeof value);
    if (stored != ERROR_SUCCESS) {
        LOG_FAILED_CODE("Failed to store the LogTimestamps setting. Error: ",
                        static_cast<DWORD>(stored));
        return false;
    }
    LOG_INFO("LogTimestamps setting stored: " + choice);
    return true;
}

bool stopped(SC_HANDLE service)
{
    SERVICE_STATUS status = {};
    return !QueryServiceStatus(service, &status) || status.dwCurrentState == SERVICE_STOPPED;
}

// How long a start may go without raising its checkpoint: the service's own
// wait hint, within these bounds.
DWORD startProgressBoundMs(DWORD waitHintMs)
{
    return std::min(std::max(waitHintMs, startProgressFloorMs), stopBoundMs);
}

// A service that is still starting accepts no stop. Waits while its start
// makes progress (the checkpoint rises within the wait hint), at most
// stopBoundMs in all; true once it is no longer starting.
bool startFinished(SC_HANDLE service)
{
    SERVICE_STATUS status = {};
    if (!QueryServiceStatus(service, &status))
        return false;
    DWORD checkpoint = status.dwCheckPoint;
    DWORD sinceProgressMs = 0;
    for (DWORD waited = 0; status.dwCurrentState == SERVICE_START_PENDING; waited += stopPollMs) {
        if (waited >= stopBoundMs || sinceProgressMs >= startProgressBoundMs(status.dwWaitHint))
            return false;
        Sleep(stopPollMs);
        sinceProgressMs += stopPollMs;
        if (!QueryServiceStatus(service, &status))
            return false;
        if (status.dwCheckPoint != checkpoint) {
            checkpoint = status.dwCheckPoint;
            sinceProgressMs = 0;
        }
    }
    return true;
}

// The stop control; a service in the middle of its start refuses it (1052, or
// 1061 on Windows), so that start is waited for first, bounded. Leaves the
// stop's error as the last error; false only when the service is still starting.
bool sendStop(SC_HANDLE service, bool& accepted)
{
    SERVICE_STATUS status = {};
    accepted = ControlService(service, SERVICE_CONTROL_STOP, &status) != FALSE;
    const DWORD error = accepted ? NO_ERROR : GetLastError();
    if (error != ERROR_INVALID_SERVICE_CONTROL && error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL)
        return true;
    if (!QueryServiceStatus(service, &status) || status.dwCurrentState != SERVICE_START_PENDING) {
        SetLastError(error);
        return true;
    }
    LOG_INFO("Waiting for the service to finish starting...");
    if (!startFinished(service)) {
        SetLastError(error);
        return false;
    }
    accepted = ControlService(service, SERVICE_CONTROL_STOP, &status) != FALSE;
    return true;
}

bool registerEventSource(const std::string& name, const std::string& executablePath)
{
    const DWORD error = installEventSource(name, executablePath);
    if (error != ERROR_SUCCESS) {
        LOG_FAILED_CODE("Failed to register the event source. Error: ", error);
        return false;
    }
    LOG_INFO("Event source registered.");
    return true;
}

// A source that was never registered is no failure: there is nothing to remove.
bool deleteEventSource(const std::string& name)
{
    const DWORD error = removeEventSource(name);
    if (error == ERROR_FILE_NOT_FOUND)
        return true;
    if (error != ERROR_SUCCESS) {
        LOG_FAILED_CODE("Failed to remove the event source. Error: ", error);
        return false;
    }
    LOG_INFO("Event source removed.");
    return true;
}

bool stopAndDeleteService(const std::string& name)
{
    const UniqueServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager) {
        LOG_FAILED_CALL("Failed to open service control manager. Error: ");
        return false;
    }

    const UniqueServiceHandle service(
        OpenServiceA(manager.get(), name.c_str(), DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service) {
        LOG_FAILED_CALL("Failed to open service. Error: ");
        return false;
    }

    // Deleting a service that keeps running would leave it running unregistered
    // and its name taken (1072) until it ends: a start that does not finish
    // leaves the registration in place.
    bool accepted = false;
    if (!sendStop(service.get(), accepted)) {
        LOG_FAILED_CALL(
            "The service did not finish starting; it was neither stopped nor removed. Error: ");
        return false;
    }
    // A service that did not answer the stop in time (1053) may still be stopping.
    if (accepted || GetLastError() == ERROR_SERVICE_REQUEST_TIMEOUT) {
        LOG_INFO("Stopping service...");
        // Bounded: a service that never stops is still deleted, and goes once its process ends.
        for (DWORD waited = 0; waited < stopBoundMs && !stopped(service.get()); waited += stopPollMs)
            Sleep(stopPollMs);
    }

    if (DeleteService(service.get())) {
        LOG_INFO("Service removed successfully.");
        return true;
    }
    LOG_FAILED_CALL("Failed to delete service. Error: ");
    return false;
}

bool registerAndStart(const std::string& name, const std::string& executablePath, bool retry)
{
    const UniqueServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager) {
        LOG_FAILED_CALL("Failed to open service control manager. Error: ");
        return false;
    }

    const std::string imagePath = quotedImagePath(executablePath);
    const UniqueServiceHandle service(CreateServiceA(manager.get(), name.c_str(), name.c_str(),
                                               SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                               SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                               imagePath.c_str(), nullptr, nullptr, nullptr,
                                               nullptr, nullptr));
    if (!service) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_EXISTS && retry) {
            const bool removed = stopAndDeleteService(name);
            return registerAndStart(name, executablePath, false) && removed;
        }
        LOG_FAILED_CODE("Failed to create service. Error: ", error);
        return false;
    }

    LOG_INFO("Service installed successfully.");
    bool succeeded = describeService(service.get());
    if (StartServiceA(service.get(), 0, nullptr)) {
        LOG_INFO("Service started successfully.");
    } else {
        LOG_FAILED_CALL("Failed to start service. Error: ");
        succeeded = false;
    }
    return succeeded;
}

}  // namespace

std::string quotedImagePath(const std::string& executablePath)
{
    return "\"" + executablePath + "\"";
}

SERVICE_FAILURE_ACTIONSA serviceFailureActions(std::array<SC_ACTION, 3>& actions)
{
    actions = {{{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 60000}}};
    SERVICE_FAILURE_ACTIONSA failureActions = {};
    failureActions.dwResetPeriod = failureResetSeconds;
    failureActions.cActions = static_cast<DWORD>(actions.size());
    failureActions.lpsaActions = actions.data();
    return failureActions;
}

bool installService(const std::string& name, const std::string& executablePath,
                    const std::string& programDirectory)
{
    warnAboutWritableInstallLocation(programDirectory, executablePath);
    // Before the service exists, so that its first events find their texts.
    const bool sourceRegistered = registerEventSource(name, executablePath);
    return registerAndStart(name, executablePath, true) && sourceRegistered;
}

bool checkSettings(const std::string& supernode, const std::string& logTimestamps)
{
    // The service would refuse such a supernode at every connect.
    std::string hostAndPort;
    if (!supernode.empty() && !parseSupernode(supernode, hostAndPort)) {
        LOG_ERROR("The supernode \"" + escapeClientText(supernode) +
                  "\" is not a host name with an optional port 1-65535; the service was not configured");
        return false;
    }
    if (!validLogTimestampsChoice(logTimestamps)) {
        LOG_ERROR("The log timestamps choice \"" + escapeClientText(logTimestamps) +
                  "\" is not 0 or 1; the service was not configured");
        return false;
    }
    return true;
}

bool configureService(const std::string& name, const std::string& supernode,
                      const std::string& logTimestamps)
{
    // Refused before anything changes, whether or not the package checked first.
    if (!checkSettings(supernode, logTimestamps))
        return false;

    const UniqueServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        LOG_FAILED_CALL("Failed to open service control manager. Error: ");
        return false;
    }
    // Opened, never created: the registration belongs to whoever installed the service.
    const UniqueServiceHandle service(
        OpenServiceA(manager.get(), name.c_str(), configureServiceAccess));
    if (!service) {
        LOG_FAILED_CALL("Failed to open service. Error: ");
        return false;
    }
    setFailureActions(service.get());
    if (!supernode.empty() && !storeSupernode(supernode))
        return false;
    if (!logTimestamps.empty() && !storeLogTimestamps(logTimestamps))
        return false;
    LOG_INFO("Service configured.");
    return true;
}

bool removeService(const std::string& name)
{
    const bool serviceDeleted = stopAndDeleteService(name);
    return deleteEventSource(name) && serviceDeleted;
}

}  // namespace Velkarn
