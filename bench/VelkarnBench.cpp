// Benchmark of the installed service against the limit its design allows.
//
// The limit is a bare echo server with the service's pipe settings (message
// mode, one instance, synchronous I/O) answering the same client, alone and
// with the two log-line appends (open, append, close) that each command costs
// the service. The service runs installed, with the stand-in edge, from a
// temporary copy; it is removed at the end however the run ends.
//
//   velkarn_bench [--quick]          run everything, print the table
//   velkarn_bench --echo-server NAME APPENDS LOGFILE   (started by the bench itself)
#include <windows.h>
#include <psapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "PipeClient.h"
#include "ServiceFixture.h"
#include "TestSupport.h"

using namespace testing_support;

namespace {

const char* const echoPipeName = "\\\\.\\pipe\\VelkarnBenchEcho";
const DWORD pipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
const DWORD edgeStartupWaitMs = 2000;
const DWORD idleWindowMs = 10000;

// ---- timing -----------------------------------------------------------------

double nowMs()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A measured quantity: one value per trial.
struct Trials {
    std::vector<double> values;
    double median() const { return ::median(values); }
    double lowest() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
    double highest() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

Trials repeat(int count, const std::function<double()>& trial)
{
    Trials trials;
    for (int i = 0; i < count; ++i)
        trials.values.push_back(trial());
    return trials;
}

void check(bool condition, const std::string& what)
{
    if (!condition)
        throw std::runtime_error(what + " (error " + std::to_string(GetLastError()) + ")");
}

// ---- the echo server (a child process of the bench) ----------------------------

// The same append the service's logger makes for each line.
void appendLogLine(const std::string& path, const std::string& line)
{
    std::ofstream file(path, std::ios::out | std::ios::app);
    if (!file.is_open())
        return;
    file << line << '\n';
    file.flush();
    file.close();
}

int runEchoServer(const char* name, int appends, const std::string& logPath)
{
    for (;;) {
        const HANDLE pipe = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, pipeMode, 1, 512, 512, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE)
            return 2;
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED &&
            GetLastError() != ERROR_NO_DATA) {
            CloseHandle(pipe);
            continue;
        }
        char buffer[512];
        DWORD read = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr)) {
            const std::string message(buffer, read);
            if (message == "quit") {
                CloseHandle(pipe);
                return 0;
            }
            // As the service: a line for the message, the reply, a line for the outcome.
            if (appends > 0)
                appendLogLine(logPath, "[INFO]\t[src/ClientSession.cpp:74]\tReceived message: " + message);
            DWORD written = 0;
            WriteFile(pipe, buffer, read, &written, nullptr);
            if (appends > 1)
                appendLogLine(logPath, "[WARN]\t[src/ClientSession.cpp:44]\tUnknown Command!");
        }
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
    }
}

class EchoServer {
public:
    EchoServer(int appends, const std::string& logPath)
    {
        char self[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, self, MAX_PATH);
        std::string commandLine = "\"" + std::string(self) + "\" --echo-server " + echoPipeName + " " +
                                  std::to_string(appends) + " \"" + logPath + "\"";
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        std::vector<char> buffer(commandLine.begin(), commandLine.end());
        buffer.push_back('\0');
        check(CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                             &startup, &process_) != FALSE,
              "starting the echo server");
        PipeClient probe;
        check(probe.open(echoPipeName, 10000), "the echo server's pipe");
    }
    ~EchoServer()
    {
        PipeClient client;
        if (client.open(echoPipeName, 2000))
            client.send("quit");
        if (WaitForSingleObject(process_.hProcess, 5000) != WAIT_OBJECT_0)
            TerminateProcess(process_.hProcess, 1);
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
    }
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

private:
    PROCESS_INFORMATION process_ = {};
};

// ---- client-side measurements -----------------------------------------------------

void openOrThrow(PipeClient& client, const char* name)
{
    check(client.open(name, 20000, 0), std::string("opening ") + name);
}

std::string requestOrThrow(PipeClient& client, const std::string& message)
{
    std::string reply;
    check(client.request(message, reply), "request \"" + message + "\"");
    return reply;
}

// One trial: the median of a batch of round trips on one connection.
Trials roundTrips(const char* name, const std::string& message, int trials, int batch)
{
    PipeClient client;
    openOrThrow(client, name);
    for (int i = 0; i < 20; ++i)
        requestOrThrow(client, message);  // warm up
    return repeat(trials, [&] {
        std::vector<double> batchValues;
        for (int i = 0; i < batch; ++i) {
            const double start = nowMs();
            requestOrThrow(client, message);
            batchValues.push_back(nowMs() - start);
        }
        return median(batchValues);
    });
}

// From one client's close until the next client, opened the instant the pipe
// exists, has its answer.
Trials reconnectGaps(const char* name, int trials)
{
    return repeat(trials, [&] {
        PipeClient first;
        openOrThrow(first, name);
        requestOrThrow(first, "first");
        const double start = nowMs();
        first.close();
        PipeClient next;
        openOrThrow(next, name);
        requestOrThrow(next, "next");
        return nowMs() - start;
    });
}

// ---- the service process from outside ------------------------------------------------

using QuerySystemInformation = NTSTATUS(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

QuerySystemInformation querySystemInformation()
{
    return reinterpret_cast<QuerySystemInformation>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
}

std::vector<char> systemInformation(ULONG informationClass)
{
    std::vector<char> buffer(1 << 20);
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        const NTSTATUS status = querySystemInformation()(informationClass, buffer.data(),
                                                         static_cast<ULONG>(buffer.size()), &needed);
        if (status == 0)
            return buffer;
        buffer.resize(std::max<size_t>(buffer.size() * 2, needed + 65536));
    }
    return {};
}

// The process's CPU time (user + kernel, ms) as the system's process list has it.
double cpuMsFromProcessList(DWORD pid)
{
    const std::vector<char> buffer = systemInformation(SystemProcessInformation);
    for (size_t offset = 0; !buffer.empty();) {
        const auto* process = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer.data() + offset);
        if (reinterpret_cast<ULONG_PTR>(process->UniqueProcessId) == pid)
            return static_cast<double>(process->UserTime.QuadPart + process->KernelTime.QuadPart) / 10000.0;
        if (process->NextEntryOffset == 0)
            break;
        offset += process->NextEntryOffset;
    }
    return -1;
}

// The process's CPU time (ms) as GetProcessTimes reports it.
double cpuMsFromProcessTimes(DWORD pid)
{
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr)
        return -1;
    FILETIME created, exited, kernel, user;
    double ms = -1;
    if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        const auto ticks = [](const FILETIME& t) {
            return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
        };
        ms = (ticks(kernel) + ticks(user)) / 10000.0;
    }
    CloseHandle(process);
    return ms;
}

// Entries of the system handle table (information class 16); the first field
// is the owning process id in the 32 bits that Windows splits into the id and
// a back-trace index, which is 0 for ordinary handles.
struct HandleEntry {
    ULONG ownerPid;
    BYTE objectType;
    BYTE flags;
    USHORT value;
    PVOID object;
    ACCESS_MASK access;
};

long handlesFromSystemTable(DWORD pid)
{
    const std::vector<char> buffer = systemInformation(16);
    if (buffer.empty())
        return -1;
    const ULONG count = *reinterpret_cast<const ULONG*>(buffer.data());
    const auto* entries = reinterpret_cast<const HandleEntry*>(buffer.data() + sizeof(ULONG_PTR));
    long owned = 0;
    for (ULONG i = 0; i < count; ++i) {
        if (entries[i].ownerPid == pid)
            ++owned;
    }
    return owned;
}

long handlesFromProcessCount(DWORD pid)
{
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr)
        return -1;
    DWORD count = 0;
    const long result = GetProcessHandleCount(process, &count) ? static_cast<long>(count) : -1;
    CloseHandle(process);
    return result;
}

double peakWorkingSetMiB(DWORD pid)
{
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (process == nullptr)
        return -1;
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    double mib = -1;
    if (GetProcessMemoryInfo(process, &counters, sizeof counters))
        mib = static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
    CloseHandle(process);
    return mib;
}

struct IdleCpu {
    double processList;   // % of a core
    double processTimes;  // % of a core
};

IdleCpu idleCpu(DWORD pid)
{
    const double start = nowMs();
    const double listStart = cpuMsFromProcessList(pid);
    const double timesStart = cpuMsFromProcessTimes(pid);
    Sleep(idleWindowMs);
    const double listEnd = cpuMsFromProcessList(pid);
    const double timesEnd = cpuMsFromProcessTimes(pid);
    const double wall = nowMs() - start;
    return {100.0 * (listEnd - listStart) / wall, 100.0 * (timesEnd - timesStart) / wall};
}

// ---- the service through the SCM ------------------------------------------------------

class ServiceControl {
public:
    ServiceControl()
    {
        manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        check(manager_ != nullptr, "OpenSCManager");
        service_ = OpenServiceA(manager_, serviceName, SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
        check(service_ != nullptr, "OpenService");
    }
    ~ServiceControl()
    {
        CloseServiceHandle(service_);
        CloseServiceHandle(manager_);
    }
    ServiceControl(const ServiceControl&) = delete;
    ServiceControl& operator=(const ServiceControl&) = delete;

    void start(bool waitForItsPipe = true)
    {
        check(StartServiceA(service_, 0, nullptr) != FALSE, "StartService");
        check(waitUntil([&] { return state() == SERVICE_RUNNING; }), "service running");
        if (waitForItsPipe)
            check(waitForPipe(), "service pipe");
    }
    // From the stop control to SERVICE_STOPPED, in ms.
    double timedStop()
    {
        SERVICE_STATUS status = {};
        const double start = nowMs();
        check(ControlService(service_, SERVICE_CONTROL_STOP, &status) != FALSE, "ControlService(STOP)");
        while (state() != SERVICE_STOPPED) {
            check(nowMs() - start < 30000, "service stopped");
            Sleep(1);
        }
        const double elapsed = nowMs() - start;
        // The process ends right after; wait so that the next start is clean.
        waitUntil([&] { return queryServiceProcessId(serviceName) == 0; }, 10000);
        return elapsed;
    }
    DWORD state() const
    {
        SERVICE_STATUS status = {};
        return QueryServiceStatus(service_, &status) ? status.dwCurrentState : 0;
    }

private:
    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
};

// ---- the stand-in edge on its own ----------------------------------------------------------

struct EdgeCosts {
    Trials createProcess;  // the CreateProcessA call the service makes
    Trials exit;           // keep-running word set to 0 until the process has ended
};

EdgeCosts measureEdgeAlone(const std::string& edgePath, int trials)
{
    EdgeCosts costs;
    for (int i = 0; i < trials; ++i) {
        std::string commandLine = "\"" + edgePath + "\" start tralvo -c \"main\" -l \"supernode.invalid:27335\"";
        std::vector<char> buffer(commandLine.begin(), commandLine.end());
        buffer.push_back('\0');
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        const double start = nowMs();
        check(CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                             &startup, &process) != FALSE,
              "starting the stand-in edge");
        costs.createProcess.values.push_back(nowMs() - start);
        HANDLE section = nullptr;
        waitUntil([&] { return (section = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Global\\KeepN3NRunning")) !=
                               nullptr; },
                  10000, 5);
        check(section != nullptr, "the stand-in edge's section");
        auto* word = static_cast<volatile LONG*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 4));
        check(word != nullptr, "mapping the keep-running word");
        Sleep(50);
        const double stop = nowMs();
        InterlockedExchange(word, 0);
        WaitForSingleObject(process.hProcess, INFINITE);
        costs.exit.values.push_back(nowMs() - stop);
        UnmapViewOfFile(const_cast<LONG*>(word));
        CloseHandle(section);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    return costs;
}

// ---- the table --------------------------------------------------------------------------

struct Row {
    std::string name;
    std::string value;
    std::string spread;
    std::string comparedWith;
    std::string ratio;
    std::string target;
    std::string met;
};

std::string fixed(double value, int decimals = 2)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string ms(double value) { return fixed(value) + " ms"; }
std::string spreadOf(const Trials& t) { return fixed(t.lowest()) + "-" + fixed(t.highest()); }
std::string yesNo(bool met) { return met ? "yes" : "NO"; }

void printTable(const std::vector<Row>& rows)
{
    std::printf("\n%-44s %-13s %-17s %-30s %-9s %-24s %s\n", "measure (median of trials)", "value",
                "trial range ms", "compared with", "ratio", "target", "met");
    std::printf("%s\n", std::string(146, '-').c_str());
    for (const Row& row : rows)
        std::printf("%-44s %-13s %-17s %-30s %-9s %-24s %s\n", row.name.c_str(), row.value.c_str(),
                    row.spread.c_str(), row.comparedWith.c_str(), row.ratio.c_str(), row.target.c_str(),
                    row.met.c_str());
    std::fflush(stdout);
}

void note(const std::string& text)
{
    std::printf("  %s\n", text.c_str());
    std::fflush(stdout);
}

BOOL WINAPI removeServiceOnInterrupt(DWORD)
{
    forceRemoveService(serviceName);
    return FALSE;
}

int runBenchmark(bool quick)
{
    const int rtTrials = quick ? 3 : 9;
    const int rtBatch = quick ? 30 : 100;
    const int slowTrials = quick ? 2 : 5;
    std::vector<Row> rows;

    TempFolder echoFolder("bench echo");
    const std::string echoLog = echoFolder.path() + "Velkarn.log";
    note("echo server: round trips and reconnects ...");
    Trials echo, echoAppends, echoGap;
    {
        EchoServer server(0, echoLog);
        echo = roundTrips(echoPipeName, "bench message", rtTrials, rtBatch);
    }
    {
        EchoServer server(2, echoLog);
        echoAppends = roundTrips(echoPipeName, "bench message", rtTrials, rtBatch);
        echoGap = reconnectGaps(echoPipeName, rtTrials * 3);
    }

    SetConsoleCtrlHandler(removeServiceOnInterrupt, TRUE);
    ServiceInstallation service("bench");
    check(service.installAndWaitForPipe(), "installing the service");
    ServiceControl control;
    DWORD pid = queryServiceProcessId(serviceName);

    note("stand-in edge on its own ...");
    const EdgeCosts edge = measureEdgeAlone(service.binDirectory() + "n3n-edge.exe", slowTrials);

    note("service: unknown command, reconnects ...");
    const Trials unknown = roundTrips(defaultPipeName, "bench message", rtTrials, rtBatch);
    const Trials gap = reconnectGaps(defaultPipeName, rtTrials * 3);

    note("service: connect and disconnect ...");
    Trials connectOver, disconnect;
    {
        PipeClient client;
        openOrThrow(client, defaultPipeName);
        for (int i = 0; i < slowTrials; ++i) {
            double start = nowMs();
            check(requestOrThrow(client, "connect") == "Connected to main", "connect");
            connectOver.values.push_back(nowMs() - start - edgeStartupWaitMs);
            Sleep(50);
            start = nowMs();
            check(requestOrThrow(client, "disconnect") == "Disconnected", "disconnect");
            disconnect.values.push_back(nowMs() - start);
        }
    }

    note("service: idle CPU while waiting for a client, 10 s ...");
    const IdleCpu idleWaiting = idleCpu(pid);
    note("service: idle CPU with an idle client connected, 10 s ...");
    IdleCpu idleConnected;
    {
        PipeClient idleClient;
        openOrThrow(idleClient, defaultPipeName);
        requestOrThrow(idleClient, "hello");
        idleConnected = idleCpu(pid);
    }

    note("service: handles before and after 1000 clients ...");
    Sleep(200);
    const long handlesBefore = handlesFromSystemTable(pid);
    const long countBefore = handlesFromProcessCount(pid);
    const double clientsStart = nowMs();
    for (int i = 0; i < 1000; ++i) {
        PipeClient client;
        openOrThrow(client, defaultPipeName);
        requestOrThrow(client, "client");
    }
    const double clientsMs = nowMs() - clientsStart;
    Sleep(200);
    const long handlesAfter = handlesFromSystemTable(pid);
    const long countAfter = handlesFromProcessCount(pid);
    const double peakMiB = peakWorkingSetMiB(pid);

    note("service: stop without and with an edge (restarting in between) ...");
    Trials stopBare, stopEdge;
    for (int i = 0; i < slowTrials; ++i) {
        stopBare.values.push_back(control.timedStop());
        control.start();
    }
    for (int i = 0; i < slowTrials; ++i) {
        {
            PipeClient client;
            openOrThrow(client, defaultPipeName);
            check(requestOrThrow(client, "connect") == "Connected to main", "connect before stop");
        }
        stopEdge.values.push_back(control.timedStop());
        control.start();
    }

    note("service: idle CPU with the endpoint failed (another process holds the name), 10 s ...");
    control.timedStop();
    IdleCpu idleFailed;
    {
        const HANDLE squatter =
            CreateNamedPipeA(defaultPipeName, PIPE_ACCESS_DUPLEX, pipeMode, 1, 512, 512, 0, nullptr);
        check(squatter != INVALID_HANDLE_VALUE, "holding the pipe name");
        control.start(false);
        const bool failed = waitUntil([&] {
            return findLine(service.logLines(), "Failed to create pipe server: Invalid Handle") >= 0;
        });
        pid = queryServiceProcessId(serviceName);
        idleFailed = failed ? idleCpu(pid) : IdleCpu{-1, -1};
        CloseHandle(squatter);
    }

    // ---- the table ----
    const double limit = echoAppends.median();
    rows.push_back({"echo server round trip", ms(echo.median()), spreadOf(echo), "", "", "", ""});
    rows.push_back({"echo + two log appends round trip", ms(limit), spreadOf(echoAppends), "", "", "", ""});
    rows.push_back({"unknown command round trip", ms(unknown.median()), spreadOf(unknown), "echo + two appends",
                    fixed(unknown.median() / limit), "<= 1.10", yesNo(unknown.median() <= 1.1 * limit)});
    rows.push_back({"", "", "", "bare echo", fixed(unknown.median() / echo.median()), "", ""});
    rows.push_back({"connect reply - 2000 ms", ms(connectOver.median()), spreadOf(connectOver),
                    "CreateProcess " + ms(edge.createProcess.median()), "", "<= 20 ms",
                    yesNo(connectOver.median() <= 20)});
    rows.push_back({"disconnect reply", ms(disconnect.median()), spreadOf(disconnect),
                    "edge exit " + ms(edge.exit.median()), "+" + fixed(disconnect.median() - edge.exit.median()),
                    "<= edge exit + 10 ms", yesNo(disconnect.median() <= edge.exit.median() + 10)});
    rows.push_back({"reconnect gap (close -> next answered)", ms(gap.median()), spreadOf(gap),
                    "echo+appends " + ms(echoGap.median()), fixed(gap.median() / echoGap.median()), "", ""});
    rows.push_back({"stop -> SERVICE_STOPPED, no edge", ms(stopBare.median()), spreadOf(stopBare), "", "",
                    "<= 100 ms", yesNo(stopBare.median() <= 100)});
    rows.push_back({"stop -> SERVICE_STOPPED, edge held", ms(stopEdge.median()), spreadOf(stopEdge),
                    "edge exit " + ms(edge.exit.median()), "", "", ""});
    const auto idleRow = [&](const char* name, const IdleCpu& cpu) {
        rows.push_back({name, fixed(cpu.processList, 3) + " %", "", "GetProcessTimes " + fixed(cpu.processTimes, 3) + " %",
                        "", "<= 0.1 % of a core", yesNo(cpu.processList >= 0 && cpu.processList <= 0.1)});
    };
    idleRow("idle CPU, waiting for a client (10 s)", idleWaiting);
    idleRow("idle CPU, idle client connected (10 s)", idleConnected);
    idleRow("idle CPU, endpoint failed (10 s)", idleFailed);
    rows.push_back({"peak working set", fixed(peakMiB) + " MiB", "", "", "", "", ""});
    rows.push_back({"handles before -> after 1000 clients", std::to_string(handlesBefore) + " -> " +
                                                                 std::to_string(handlesAfter),
                    "", "GetProcessHandleCount " + std::to_string(countBefore) + "->" + std::to_string(countAfter),
                    "", "unchanged", yesNo(handlesBefore >= 0 && handlesBefore == handlesAfter)});
    rows.push_back({"1000 clients back to back", ms(clientsMs), "", "per client " + ms(clientsMs / 1000), "", "",
                    ""});
    printTable(rows);
    note("");
    note("trials: round trips " + std::to_string(rtTrials) + " x median of " + std::to_string(rtBatch) +
         "; reconnects " + std::to_string(rtTrials * 3) + "; connect, disconnect, stops, edge alone " +
         std::to_string(slowTrials));
    note("idle CPU from the system process list (user + kernel); GetProcessTimes shown beside it");
    note("handles from the system handle table; GetProcessHandleCount shown beside it");
    note("stand-in edge alone: CreateProcess " + ms(edge.createProcess.median()) + " (" +
         spreadOf(edge.createProcess) + "), exit after the word is 0 " + ms(edge.exit.median()) + " (" +
         spreadOf(edge.exit) + ")");
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc >= 5 && std::strcmp(argv[1], "--echo-server") == 0)
        return runEchoServer(argv[2], std::atoi(argv[3]), argv[4]);
    const bool quick = argc >= 2 && std::strcmp(argv[1], "--quick") == 0;
    try {
        return runBenchmark(quick);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        forceRemoveService(serviceName);
        return 1;
    }
}
