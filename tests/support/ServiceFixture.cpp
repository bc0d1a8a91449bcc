/*
 * Sets up a private copy of the service for a test, drives it through its own command line and the
 * Service Control Manager, and clears it away again. The constructor only lays out files;
 * installAndWaitForPipe registers the service and keeps the installer's result, which
 * installReport later prints with the service state and the log. The waiting functions poll a
 * condition through waitUntil until it holds or the bound is reached.
 */
#include "ServiceFixture.h"

#include "PipeClient.h"
#include "velkarn_client.h"

namespace testing_support {

const char* const serviceName = VELKARN_SERVICE_NAME;

ServiceInstallation::ServiceInstallation(const std::string& name) : folder_(name)
{
    // The service name is shared by the whole machine, so a registration left by another
    // installation would collide with this one.
    forceRemoveService(serviceName);
    copyFileOrFail(testDirectory() + "TralvoVelkarn.exe", exePath());
    copyFileOrFail(testDirectory() + "n3n-edge.exe", binDirectory() + "n3n-edge.exe");
}

ServiceInstallation::~ServiceInstallation()
{
    forceRemoveService(serviceName);
    // An edge left by a failed test must not hold the section for the next one.
    const EdgeRecord edge = readEdgeRecord(binDirectory());
    if (edge.present && !edge.ended)
        endProcess(edge.pid, binDirectory() + "n3n-edge.exe");
}

void ServiceInstallation::setEdgeMode(const std::string& modeLines) const
{
    testing_support::setEdgeMode(binDirectory(), modeLines);
}

void ServiceInstallation::removeEdgeProgram() const
{
    removeFile(binDirectory() + "n3n-edge.exe");
}

ProcessResult ServiceInstallation::run(const std::string& arguments) const
{
    // The quotes keep a path with spaces together as one program name.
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
    for (const std::string& line : readLines(logPath()))
        report += line + "\n";
    return report;
}

bool ServiceInstallation::stopService() const
{
    // If the stop control cannot be sent, this returns false at once instead of waiting out the
    // bound.
    return sendStopControl(serviceName) && waitForServiceStopped();
}

bool serviceRunning()
{
    return queryServiceState(serviceName) == SERVICE_RUNNING;
}

bool waitForServiceStopped(DWORD boundMs, DWORD pollMs)
{
    return waitUntil([] { return queryServiceState(serviceName) == SERVICE_STOPPED; }, boundMs, pollMs);
}

bool waitForPipe(DWORD boundMs)
{
    return waitUntil(
        [] {
            // A timeout or a busy pipe also proves that the pipe exists, only with no free
            // instance. The call opens nothing, so it takes no instance from a client.
            return WaitNamedPipeA(defaultPipeName, 0) || GetLastError() == ERROR_SEM_TIMEOUT ||
                   GetLastError() == ERROR_PIPE_BUSY;
        },
        boundMs);
}

}  // namespace testing_support
