// Stand-in for the n3n edge program, for tests only: it is never shipped.
//
// It keeps the edge's contract with the service: it creates the section
// "Global\KeepN3NRunning", sets its first 32-bit word non-zero, and ends once the
// service has set that word to 0. Beside itself it writes n3n-edge.record (its
// pid, "start-tick" the system's tick count (ms) as it began, raw command
// line and the arguments as CommandLineToArgvW splits them, each
// as hex of the ANSI bytes; how it was started: "console 0|1" whether it has a
// console window, "std-handles" its three standard handles, "cwd" its current
// directory, "probe-event set|not-set" whether a handle value it was told
// of was usable here, which only inheritance could make it; and "ended" when it
// ends) and reads n3n-edge.mode, whose lines make it misbehave:
//   no-section        never create the section (keeps running until killed or timed out)
//   reserve-section   create the section reserved, never committed, and leave
//                     its word alone (keeps running until killed or timed out)
//   exit-at-once      end straight after recording the command line
//   linger-ms=N       keep running N ms after the word reads 0
//   never-end         never end on the word (keeps running until killed or timed out)
//   crash-after-ms=N  end abruptly (exit code 3, no "ended") N ms after starting
//   crash-on-signal   end abruptly (exit code 3, no "ended") once a file
//                     n3n-edge.crash exists beside it
//   exit-code=N       the exit code (decimal, or 0x hex) of an abrupt end and of exit-at-once
//   section-owner=S   give the section the owner S (an SDDL SID; default BA)
//   probe-event=N     try SetEvent on the handle value N (decimal) and record it
//   output-lines=N    write N lines ("output line 1", ...) to standard output
//                     at once, then go on as told
//   management-api    be held as the stock edge is, through its management API,
//                     instead of the section: read the port and password from
//                     %USERPROFILE%\n3n\<session>.conf, record "settings-port",
//                     the owner and DACL of that file, its folder and the
//                     profile folder as SDDL ("sddl-settings-file",
//                     "sddl-settings-folder", "sddl-profile-folder"), listen on
//                     [::1]:port, record each call ("api <method> password
//                     none|accepted|refused [params <params>]") and end (exit
//                     code 1, "ended") after a stop with the password
//   management-password=P  with management-api: expect P, not the file's
//                     password, as an edge that never read it (calls that need
//                     the password get 401)
#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>

#include "ManagementApiMode.h"

namespace {

const DWORD pollMs = 5;
// Never outlive a test run that forgot to stop it.
const DWORD maximumLifetimeMs = 10 * 60 * 1000;

std::string ownDirectory()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path);
    const size_t cut = text.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string toAnsi(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

struct Mode {
    bool noSection = false;
    bool reserveSection = false;
    bool crashOnSignal = false;
    unsigned long long probeEvent = 0;
    std::string sectionOwner = "BA";
    bool exitAtOnce = false;
    bool neverEnd = false;
    bool exitCodeGiven = false;
    UINT exitCode = 0;
    DWORD lingerMs = 0;
    DWORD crashAfterMs = 0;
    unsigned long outputLines = 0;
    bool managementApi = false;
    bool managementPasswordGiven = false;
    std::string managementPassword;
};

Mode readMode(const std::string& directory)
{
    Mode mode;
    std::ifstream file(directory + "n3n-edge.mode");
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "no-section")
            mode.noSection = true;
        else if (line == "reserve-section")
            mode.reserveSection = true;
        else if (line.rfind("section-owner=", 0) == 0)
            mode.sectionOwner = line.substr(14);
        else if (line == "crash-on-signal")
            mode.crashOnSignal = true;
        else if (line.rfind("probe-event=", 0) == 0)
            mode.probeEvent = std::strtoull(line.c_str() + 12, nullptr, 10);
        else if (line == "exit-at-once")
            mode.exitAtOnce = true;
        else if (line == "never-end")
            mode.neverEnd = true;
        else if (line.rfind("exit-code=", 0) == 0) {
            mode.exitCodeGiven = true;
            mode.exitCode = static_cast<UINT>(std::strtoul(line.c_str() + 10, nullptr, 0));
        }
        else if (line.rfind("linger-ms=", 0) == 0)
            mode.lingerMs = static_cast<DWORD>(std::strtoul(line.c_str() + 10, nullptr, 10));
        else if (line.rfind("crash-after-ms=", 0) == 0)
            mode.crashAfterMs = static_cast<DWORD>(std::strtoul(line.c_str() + 15, nullptr, 10));
        else if (line.rfind("output-lines=", 0) == 0)
            mode.outputLines = std::strtoul(line.c_str() + 13, nullptr, 10);
        else if (line == "management-api")
            mode.managementApi = true;
        else if (line.rfind("management-password=", 0) == 0) {
            mode.managementPasswordGiven = true;
            mode.managementPassword = line.substr(20);
        }
    }
    return mode;
}

// The first record appears whole (written aside, then moved into place): a
// test that finds the file may read its pid at once.
void record(const std::string& directory, const std::string& text, bool append)
{
    const std::string path = directory + "n3n-edge.record";
    if (append) {
        std::ofstream file(path, std::ios::binary | std::ios::app);
        file << text;
        return;
    }
    const std::string aside = path + ".new";
    {
        std::ofstream file(aside, std::ios::binary | std::ios::trunc);
        file << text;
    }
    MoveFileExA(aside.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int main()
{
    const ULONGLONG startTick = GetTickCount64();
    const std::string directory = ownDirectory();
    const Mode mode = readMode(directory);

    std::ostringstream recorded;
    recorded << "pid " << GetCurrentProcessId() << "\n";
    recorded << "start-tick " << startTick << "\n";
    recorded << "cmdline " << hex(GetCommandLineA()) << "\n";
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    recorded << "argc " << argc << "\n";
    stand_in::ManagementApiMode apiMode;
    for (int i = 0; argv != nullptr && i < argc; ++i) {
        recorded << "arg " << hex(toAnsi(argv[i])) << "\n";
        // "<program> start <session> ... -l <supernode>"
        if (i == 2)
            apiMode.session = argv[i];
        if (i > 0 && wcscmp(argv[i - 1], L"-l") == 0)
            apiMode.supernode = toAnsi(argv[i]);
    }
    LocalFree(argv);
    recorded << "console " << (GetConsoleWindow() != nullptr ? 1 : 0) << "\n";
    recorded << "std-handles";
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        recorded << " " << reinterpret_cast<ULONG_PTR>(GetStdHandle(which));
    recorded << "\n";
    char currentDirectory[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, currentDirectory);
    recorded << "cwd " << currentDirectory << "\n";
    if (mode.probeEvent != 0) {
        const HANDLE probe = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(mode.probeEvent));
        recorded << "probe-event " << (SetEvent(probe) ? "set" : "not-set") << "\n";
    }
    record(directory, recorded.str(), false);
    for (unsigned long i = 1; i <= mode.outputLines; ++i)
        std::printf("output line %lu\n", i);
    std::fflush(stdout);

    if (mode.exitAtOnce) {
        record(directory, "ended\n", true);
        return static_cast<int>(mode.exitCode);
    }
    if (mode.managementApi) {
        apiMode.passwordGiven = mode.managementPasswordGiven;
        apiMode.password = mode.managementPassword;
        apiMode.lifetimeMs = maximumLifetimeMs;
        return stand_in::runManagementApi(
            apiMode, [&](const std::string& line) { record(directory, line, true); });
    }

    HANDLE section = nullptr;
    volatile LONG* keepRunning = nullptr;
    if (!mode.noSection) {
        // LocalSystem and Administrators may open and map it: the service's account.
        // The owner is named: an edge running as LocalSystem gets LocalSystem or
        // Administrators by default on Windows, but under Wine the default owner
        // is the Linux user's made-up SID, which the service refuses.
        SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
        const std::string descriptor = "O:" + mode.sectionOwner + "D:(A;;GA;;;SY)(A;;GA;;;BA)";
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
                descriptor.c_str(), SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr)) {
            record(directory, "error descriptor " + std::to_string(GetLastError()) + "\n", true);
            return 2;
        }
        const DWORD protection = mode.reserveSection ? PAGE_READWRITE | SEC_RESERVE : PAGE_READWRITE;
        section = CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes, protection, 0, 4096,
                                     "Global\\KeepN3NRunning");
        if (section == nullptr) {
            record(directory, "error section " + std::to_string(GetLastError()) + "\n", true);
            return 2;
        }
    }
    if (section != nullptr && !mode.reserveSection) {
        keepRunning = static_cast<volatile LONG*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 4));
        if (keepRunning == nullptr) {
            record(directory, "error view " + std::to_string(GetLastError()) + "\n", true);
            return 2;
        }
        *keepRunning = 1;
    }

    const std::string crashSignal = directory + "n3n-edge.crash";
    for (DWORD elapsedMs = 0; elapsedMs < maximumLifetimeMs; elapsedMs += pollMs) {
        if ((mode.crashAfterMs != 0 && elapsedMs >= mode.crashAfterMs) ||
            (mode.crashOnSignal && GetFileAttributesA(crashSignal.c_str()) != INVALID_FILE_ATTRIBUTES))
            TerminateProcess(GetCurrentProcess(), mode.exitCodeGiven ? mode.exitCode : 3);
        if (keepRunning != nullptr && *keepRunning == 0 && !mode.neverEnd) {
            Sleep(mode.lingerMs);
            record(directory, "ended\n", true);
            return 0;
        }
        Sleep(pollMs);
    }
    record(directory, "timed out\n", true);
    return 4;
}
