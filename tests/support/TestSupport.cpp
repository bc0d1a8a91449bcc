#include "TestSupport.h"

#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/EventLog.h"

namespace testing_support {

// Cuts after the last separator: "C:\t\a.exe" has it at index 4, so the first 5 characters,
// "C:\t\", remain.
std::string testDirectory()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path);
    return text.substr(0, text.find_last_of("\\/") + 1);
}

// A file that cannot be opened gives an empty string, just as an empty file does; use fileExists
// to tell them apart. Binary mode keeps CR LF as it stands.
std::string readFileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void writeFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

// True for a folder as well, since only the attributes are asked for.
bool fileExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void removeFile(const std::string& path)
{
    // DeleteFile refuses a read-only file, so the attribute is cleared first. For a missing file
    // both calls simply fail.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
}

bool opensForAppending(const std::string& path)
{
    // OPEN_EXISTING keeps the probe from creating the file, and the temporary handle is closed
    // again before the function returns.
    return static_cast<bool>(UniqueFileHandle(CreateFileA(path.c_str(), FILE_APPEND_DATA,
                                                          FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                          nullptr, OPEN_EXISTING, 0, nullptr)));
}

std::vector<std::string> readLines(const std::string& path)
{
    return textLines(readFileBytes(path));
}

std::vector<std::string> textLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream content(text);
    std::string line;
    // "a\r\n\r\nb\n" gives "a", "" and "b": empty lines in the middle are kept, while the final
    // line end adds no further entry.
    while (std::getline(content, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool waitUntil(const std::function<bool()>& condition, DWORD boundMs, DWORD pollMs)
{
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (condition())
            return true;
        // Tested after the condition, so the condition runs at least once even with a bound of 0.
        // The return can come later than the bound by one poll and the time the condition itself
        // takes.
        if (GetTickCount64() - start >= boundMs)
            return false;
        Sleep(pollMs);
    }
}

ProcessResult runProcess(const std::string& commandLine, DWORD boundMs)
{
    // With an empty application path, CreateProcess takes the program from the first token of the
    // command line.
    return runProgram("", commandLine, "", boundMs);
}

namespace {

// Wine answers ERROR_INTERNAL_ERROR (1359) when a new process's Unix side
// ended before its Windows side was set up: nothing of the program ran, and
// Windows never answers it for an image that can be started. Such a start is
// made again, a few times at most.
const int startAttempts = 3;

// Starts the program with its output going into a new pipe; false, with the
// failed call and its error, when it could not be started.
bool startProgram(const std::string& applicationPath, const std::string& commandLine,
                  const std::string& currentDirectory, UniqueHandle& readEnd,
                  PROCESS_INFORMATION& started, const char*& failedCall, DWORD& startError)
{
    // The child can write only through a handle it inherits, so the pipe is created inheritable.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    UniqueHandle writeEnd;
    if (!CreatePipe(readEnd.put(), writeEnd.put(), &inheritable, 0)) {
        failedCall = "CreatePipe";
        startError = GetLastError();
        return false;
    }
    // The read end stays with this process; otherwise the child would inherit a copy of it too.
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();
    startup.hStdInput = nullptr;
    // CreateProcess takes a writable, null-terminated command line, hence the copy.
    std::vector<char> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back('\0');
    const BOOL created = CreateProcessA(
        applicationPath.empty() ? nullptr : applicationPath.c_str(), buffer.data(), nullptr,
        nullptr, TRUE, 0, nullptr, currentDirectory.empty() ? nullptr : currentDirectory.c_str(),
        &startup, &started);
    // Set on success too; the caller reads both only after a false return. The error is fetched
    // before writeEnd closes, which could replace it.
    failedCall = "CreateProcess";
    startError = GetLastError();
    // Only the child may hold the write end now, so that the reads end with it.
    return created != FALSE;
}

}  // namespace

ProcessResult runProgram(const std::string& applicationPath, const std::string& commandLine,
                         const std::string& currentDirectory, DWORD boundMs)
{
    ProcessResult result;
    UniqueHandle readEnd;
    PROCESS_INFORMATION started = {};
    const char* failedCall = "";
    DWORD startError = 0;
    bool created = false;
    // Only ERROR_INTERNAL_ERROR leads to another round; any other error leaves at once, and its
    // text becomes the result's output.
    for (int attempt = 0; attempt < startAttempts && !created; ++attempt) {
        created = startProgram(applicationPath, commandLine, currentDirectory, readEnd, started,
                               failedCall, startError);
        if (!created && startError != ERROR_INTERNAL_ERROR)
            break;
    }
    if (!created) {
        result.output = std::string(failedCall) + " failed: error " + std::to_string(startError);
        return result;
    }
    const UniqueProcessInformation process(started);
    result.started = true;
    char chunk[4096];
    DWORD read = 0;
    // ReadFile fails once the last write end is closed, which ends the loop. A grandchild that
    // inherited the handle keeps the pipe open as well.
    while (ReadFile(readEnd.get(), chunk, sizeof chunk, &read, nullptr) && read > 0)
        result.output.append(chunk, read);
    // Exit code 99 marks a process that was ended here.
    if (WaitForSingleObject(process.process(), boundMs) != WAIT_OBJECT_0)
        TerminateProcess(process.process(), 99);
    GetExitCodeProcess(process.process(), &result.exitCode);
    return result;
}

TempFolder::TempFolder(const std::string& name)
{
    // The process id keeps test programs running side by side apart. Ids are reused, so leftovers
    // of an earlier run are removed before the folder is created.
    path_ = "C:\\velkarn tests\\" + name + " " + std::to_string(GetCurrentProcessId()) + "\\";
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    std::filesystem::create_directories(path_, error);
}

TempFolder::~TempFolder()
{
    std::error_code error;
    // Read-only files would resist deletion, so attributes are reset before the tree is removed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, error))
        SetFileAttributesA(entry.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
    std::filesystem::remove_all(path_, error);
}

void copyFileOrFail(const std::string& from, const std::string& to)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(to).parent_path(), error);
    // FALSE lets the copy replace an existing file. An error in creating the parent folder is not
    // checked above because the copy then fails and reports it.
    if (!CopyFileA(from.c_str(), to.c_str(), FALSE)) {
        std::ostringstream message;
        message << "CopyFile " << from << " -> " << to << " failed: " << GetLastError();
        throw std::runtime_error(message.str());
    }
}

namespace {

// Turns two hex digits into one byte: "4142" becomes "AB". An odd last digit is dropped, and text
// that is not hex makes std::stoi throw.
std::string unhex(const std::string& text)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

}  // namespace

std::vector<std::string> expectedEdgeArguments(const std::string& edgePath, const std::string& community,
                                               const std::string& supernodeHost)
{
    return {edgePath, "start", "tralvo", "-c", community, "-l", supernodeHost + ":27335"};
}

EdgeRecord readEdgeRecord(const std::string& binDirectory)
{
    EdgeRecord record;
    const std::string path = binDirectory + "n3n-edge.record";
    if (!fileExists(path))
        return record;
    // Each line is recognised by its prefix, and substr skips exactly that prefix, 11 characters
    // for "start-tick ". Command line and arguments are in hex, so line breaks inside them cannot
    // split an entry. Arguments keep their order in the file.
    for (const std::string& line : readLines(path)) {
        if (line.rfind("pid ", 0) == 0)
            record.pid = static_cast<DWORD>(std::stoul(line.substr(4)));
        else if (line.rfind("start-tick ", 0) == 0)
            record.startTick = std::stoull(line.substr(11));
        else if (line.rfind("cmdline ", 0) == 0)
            record.commandLine = unhex(line.substr(8));
        else if (line.rfind("arg ", 0) == 0)
            record.arguments.push_back(unhex(line.substr(4)));
        else if (line == "ended")
            record.ended = true;
    }
    // Present once its edge has said who it is.
    record.present = record.pid != 0;
    return record;
}

bool processRunning(DWORD pid)
{
    const UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    // A process object can outlive its process while someone holds a handle, so opening it proves
    // nothing. The handle is signalled at exit; a zero wait that times out means it still runs.
    return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

void endProcess(DWORD pid, const std::string& imagePath)
{
    const UniqueHandle process(OpenProcess(
        PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process)
        return;
    // Checked on the handle that terminates: the id cannot change hands while it is open.
    char path[MAX_PATH] = {};
    // Goes in as the buffer's capacity and comes back as the path's length without the terminator,
    // which CompareStringA then uses.
    DWORD size = MAX_PATH;
    const bool same =
        QueryFullProcessImageNameA(process.get(), 0, path, &size) &&
        CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, path, static_cast<int>(size),
                       imagePath.c_str(), static_cast<int>(imagePath.size())) == CSTR_EQUAL;
    if (same && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(process.get(), 9);
        // TerminateProcess only starts the ending, so its completion is waited for, at most 5
        // seconds.
        WaitForSingleObject(process.get(), 5000);
    }
}

void setEdgeMode(const std::string& binDirectory, const std::string& modeLines)
{
    if (modeLines.empty())
        removeFile(binDirectory + "n3n-edge.mode");
    else
        writeFileBytes(binDirectory + "n3n-edge.mode", modeLines);
}

UniqueLocalMemory<PSECURITY_DESCRIPTOR> descriptorFromSddl(const std::string& sddl)
{
    UniqueLocalMemory<PSECURITY_DESCRIPTOR> descriptor;
    // The API allocates the descriptor with LocalAlloc, which is why UniqueLocalMemory owns it.
    ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                         descriptor.put(), nullptr);
    return descriptor;
}

OpenedService::OpenedService(const std::string& name, DWORD serviceAccess, DWORD managerAccess)
    : manager_(OpenSCManagerA(nullptr, nullptr, managerAccess))
{
    // Without a manager handle the service handle stays empty, so the object tests false in both
    // cases.
    if (manager_)
        service_.reset(OpenServiceA(manager_.get(), name.c_str(), serviceAccess));
}

namespace {

bool queryStatus(const std::string& name, SERVICE_STATUS_PROCESS& status)
{
    const OpenedService service(name, SERVICE_QUERY_STATUS);
    DWORD needed = 0;
    return service && QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                                           reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
}

}  // namespace

DWORD queryServiceState(const std::string& name)
{
    SERVICE_STATUS_PROCESS status = {};
    // No SERVICE_ state has the value 0, so it cannot be mistaken for one.
    return queryStatus(name, status) ? status.dwCurrentState : 0;
}

DWORD queryServiceProcessId(const std::string& name)
{
    SERVICE_STATUS_PROCESS status = {};
    // 0 also for a registered service that is not running, as it has no process.
    return queryStatus(name, status) ? status.dwProcessId : 0;
}

bool serviceRegistered(const std::string& name)
{
    return static_cast<bool>(OpenedService(name, SERVICE_QUERY_STATUS));
}

bool sendStopControl(const std::string& name)
{
    const OpenedService service(name, SERVICE_STOP);
    return service && sendStopControl(service.get());
}

bool sendStopControl(SC_HANDLE service)
{
    SERVICE_STATUS status = {};
    return ControlService(service, SERVICE_CONTROL_STOP, &status) ||
           GetLastError() == ERROR_BROKEN_PIPE;
}

// Safe to call for a name that was never registered: the block is skipped, the last wait ends at
// its first check and the event source is still deleted. The three waits are bounded at 15 seconds
// each, so about 45 seconds at worst.
void forceRemoveService(const std::string& name)
{
    {
        const OpenedService service(name, SERVICE_ALL_ACCESS, SC_MANAGER_ALL_ACCESS);
        if (service) {
            // A service still starting refuses the stop; deleted then, it would run on.
            waitUntil([&] { return queryServiceState(name) != SERVICE_START_PENDING; }, 15000);
            SERVICE_STATUS status = {};
            // The result is not needed: a service that is already stopped refuses the control, the
            // next wait then ends at once, and deletion follows.
            ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
            waitUntil([&] { return queryServiceState(name) != SERVICE_RUNNING &&
                                   queryServiceState(name) != SERVICE_STOP_PENDING; },
                      15000);
            DeleteService(service.get());
        }
    }
    // The registration goes once the last handle to it, ours included, is closed.
    waitUntil([&] { return !serviceRegistered(name); }, 15000);
    // --install registers an event source of the same name as well.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, eventSourceKeyPath(name).c_str());
}

}  // namespace testing_support
