#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LogEntries.h"
#include "TestSupport.h"

namespace testing_support {

extern const char* const serviceName;  // "TralvoVelkarn"

// A copy of the service in a folder whose path holds spaces, with the stand-in
// edge as bin\n3n-edge.exe. The service is removed again however the test ends.
class ServiceInstallation {
public:
    explicit ServiceInstallation(const std::string& name);
    ~ServiceInstallation();

    const std::string& directory() const { return folder_.path(); }
    std::string exePath() const { return directory() + "TralvoVelkarn.exe"; }
    std::string binDirectory() const { return directory() + "bin\\"; }
    std::string logPath() const { return directory() + "Velkarn.log"; }
    std::vector<LogEntry> logEntries() const { return readLogEntries(logPath()); }
    // Switches for the stand-in edge (see its source); empty removes them.
    void setEdgeMode(const std::string& modeLines) const;
    void removeEdgeProgram() const;

    // Runs the exe with the argument (--install, --remove, ...), to its end.
    ProcessResult run(const std::string& arguments) const;
    // --install, then waits until the pipe answers being opened.
    bool installAndWaitForPipe();
    // What the last installAndWaitForPipe saw: the installer's run and the log.
    std::string installReport() const;
    // Stops through the SCM and waits for SERVICE_STOPPED.
    bool stopService() const;

private:
    TempFolder folder_;
    ProcessResult lastInstall_;
};

// Whether the Service Control Manager reports the service running.
bool serviceRunning();

// Polls until the Service Control Manager reports the service stopped, at most boundMs.
bool waitForServiceStopped(DWORD boundMs = 20000, DWORD pollMs = 20);

// Waits until the service's pipe exists (a client could open it).
bool waitForPipe(DWORD boundMs = 20000);

}  // namespace testing_support
