#include "ServiceFixture.h"

namespace testing_support {

const char* const serviceName = "TralvoVelkarn";

ServiceInstallation::ServiceInstallation(const std::string& name) : folder_(name)
{
    forceRemoveService(serviceName);
    copyFileOrFail(testDirectory() + "TralvoVelkarn.exe", exePath());
    copyFileOrFail(testDirectory() + "n3n-edge.exe", binDirectory() + "n3n-edge.exe");
}

ServiceInstallation::~ServiceInstallation()
{
    forceRemoveService(serviceName);
    // An edge left by a failed test must not hold the section for the next one.
    const EdgeRecord edge = readEdgeRecord(binDirectory());
    if (edge.present && processRunning(edge.pid)) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, edge.pid);
        if (process != nullptr) {
            TerminateProcess(process, 9);
            WaitForSingleObject(process, 5000);
            CloseHandle(process);
        }
    }
}

void ServiceInstallation::setEdgeMode(const std::string& modeLines) const
{
    if (modeLines.empty())
        removeFile(binDirectory() + "n3n-edge.mode");
    else
        writeFileBytes(binDirectory() + "n3n-edge.mode", modeLines);
}

void ServiceInstallation::removeEdgeProgram() const
{
    removeFile(binDirectory() + "n3n-edge.exe");
}

ProcessResult ServiceInstallation::run(const std::string& arguments) const
{
    return runProcess("\"" + exePath() + "\" " + arguments);
}

bool ServiceInstallation::installAndWaitForPipe()
{
    lastInstall_ = run("--install");
    if (!lastInstall_.started || lastInstall_.exitCode != 0)
        return false;
    return waitForPipe();
}

std::string ServiceInstallation::installReport() const
{
    std::string report = "installer started " + std::to_string(lastInstall_.started) + ", exit code " +
                         std::to_string(lastInstall_.exitCode) + ", output:\n" + lastInstall_.output +
                         "\nservice state " + std::to_string(queryServiceState(serviceName)) + ", log:\n";
    for (const std::string& line : logLines())
        report += line + "\n";
    return report;
}

bool ServiceInstallation::stopService() const
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr)
        return false;
    SC_HANDLE service = OpenServiceA(manager, serviceName, SERVICE_STOP | SERVICE_QUERY_STATUS);
    bool stopped = false;
    if (service != nullptr) {
        SERVICE_STATUS status = {};
        if (ControlService(service, SERVICE_CONTROL_STOP, &status))
            stopped = waitUntil([] { return queryServiceState(serviceName) == SERVICE_STOPPED; });
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return stopped;
}

bool waitForPipe(DWORD boundMs)
{
    return waitUntil([] { return WaitNamedPipeA("\\\\.\\pipe\\TralvoVelkarn", 0) ||
                                 GetLastError() == ERROR_SEM_TIMEOUT ||
                                 GetLastError() == ERROR_PIPE_BUSY; },
                     boundMs);
}

}  // namespace testing_support
