#pragma once

#include <windows.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/UniqueResource.h"

namespace testing_support {

// The folder that holds the running test exe, with its trailing backslash.
// TralvoVelkarn.exe, n3n-edge.exe (the stand-in) and velkarn-client.exe are
// copied beside every test exe by the build.
std::string testDirectory();

std::string readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
void removeFile(const std::string& path);
// Whether this account can open the file for appending now (a read-only file
// refuses it on Windows; Wine run as root opens it all the same).
bool opensForAppending(const std::string& path);

// The lines of a text file without their CR LF / LF ends. The log's lines are
// read as entries (LogEntries.h).
std::vector<std::string> readLines(const std::string& path);
// The lines of a text (a process's output), each without its LF or CR LF.
std::vector<std::string> textLines(const std::string& text);

// Polls until the condition holds or the bound passes; never a timing assertion,
// only a bound on how long a test may wait for something that must happen.
bool waitUntil(const std::function<bool()>& condition, DWORD boundMs = 20000, DWORD pollMs = 20);

struct ProcessResult {
    bool started = false;
    DWORD exitCode = 0;
    std::string output;  // standard output and standard error together, or why it did not start
};

// Runs a command line to its end, collecting its output.
ProcessResult runProcess(const std::string& commandLine, DWORD boundMs = 60000);
// The same with the program named apart from its command line, so that the
// command line (and with it argv[0]) reaches the program exactly as given, and
// in the given current directory (empty: the caller's own).
ProcessResult runProgram(const std::string& applicationPath, const std::string& commandLine,
                         const std::string& currentDirectory, DWORD boundMs = 60000);

// A fresh folder under C:\ whose path holds spaces; removed again at the end.
class TempFolder {
public:
    explicit TempFolder(const std::string& name);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }  // ends with a backslash

private:
    std::string path_;
};

void copyFileOrFail(const std::string& from, const std::string& to);

// The edge stand-in's record of one run.
struct EdgeRecord {
    bool present = false;
    DWORD pid = 0;
    ULONGLONG startTick = 0;  // GetTickCount64 as it began: the same clock in every process
    std::string commandLine;
    std::vector<std::string> arguments;
    bool ended = false;
};
EdgeRecord readEdgeRecord(const std::string& binDirectory);
// The arguments an edge started for the community receives, its own path first,
// against the supernode host on the default port.
std::vector<std::string> expectedEdgeArguments(const std::string& edgePath, const std::string& community,
                                               const std::string& supernodeHost);

// Whether a process with this id is still running.
bool processRunning(DWORD pid);
// Ends a process this test started from the exe at imagePath, by its id, and
// waits, bounded, for its end. Only while the id still names a running process
// of that exe: once a recorded process has ended, Windows may give its id to
// any other process, which must not be killed.
void endProcess(DWORD pid, const std::string& imagePath);

// A security descriptor from its SDDL text; empty when the text is refused.
UniqueLocalMemory<PSECURITY_DESCRIPTOR> descriptorFromSddl(const std::string& sddl);

// Switches for the stand-in edge in this bin folder (see its source); empty removes them.
void setEdgeMode(const std::string& binDirectory, const std::string& modeLines);

// A service opened through the Service Control Manager, closed again with its
// manager handle; false when either could not be opened.
class OpenedService {
public:
    OpenedService(const std::string& name, DWORD serviceAccess, DWORD managerAccess = SC_MANAGER_CONNECT);
    SC_HANDLE get() const { return service_.get(); }
    explicit operator bool() const { return static_cast<bool>(service_); }

private:
    UniqueServiceHandle manager_;  // declared first: closed after the service
    UniqueServiceHandle service_;
};

// Service Control Manager helpers. 0 when the service is not registered.
DWORD queryServiceState(const std::string& name);
DWORD queryServiceProcessId(const std::string& name);
bool serviceRegistered(const std::string& name);
// Sends the stop control. True when the service manager accepted it, and also
// when Wine's service manager answers 109: it does so when the service process
// has ended before it read the handler's reply, that is, when the stop happened.
// Whether the service reached SERVICE_STOPPED is for the caller to wait for.
bool sendStopControl(const std::string& name);
// The same through a handle opened with SERVICE_STOP.
bool sendStopControl(SC_HANDLE service);
// Stops (if running) and deletes the service, then waits until it is gone;
// deletes the event source of the same name too.
void forceRemoveService(const std::string& name);

// Everything written to std::cout while it lives.
class ConsoleCapture {
public:
    ConsoleCapture() : previous_(std::cout.rdbuf(captured_.rdbuf())) {}
    ~ConsoleCapture() { std::cout.rdbuf(previous_); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    std::string text() const { return captured_.str(); }

private:
    std::ostringstream captured_;
    std::streambuf* previous_;
};

}  // namespace testing_support
