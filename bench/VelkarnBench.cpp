// Benchmark of the installed service against the limit its design allows.
//
// The limit is a bare echo server with the service's pipe settings (message
// mode, one instance, synchronous I/O) answering the same client, alone and
// with the two log-line appends (open, append, close) that each command costs
// the service. The service runs installed, with the stand-in edge, from a
// temporary copy; it is removed at the end however the run ends.
//
//   velkarn_bench [--quick]          run everything, print the table
//   velkarn_bench [--quick] --connect-loop-only   the flood, then only the connect loop's row
//   velkarn_bench --echo-server NAME APPENDS LOGFILE   (started by the bench itself)
#include <windows.h>
#include <psapi.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PipeClient.h"
#include "velkarn_client.h"
#include "PipeServer.h"
#include "ServiceFixture.h"
#include "SystemTables.h"
#include "TestSupport.h"
#include "common/LogBudget.h"
#include "common/Logger.h"
#include "n3n/EdgeConnection.h"
#include "n3n/KeepRunningSection.h"
#include "common/ServiceSettings.h"

using namespace testing_support;
using Velkarn::pipeMode;

namespace {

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

// The median of the trial-by-trial ratios of two interleaved measurements:
// each trial's two batches ran under the same load of the machine.
double pairedRatioMedian(const Trials& measured, const Trials& reference)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < measured.values.size() && i < reference.values.size(); ++i)
        ratios.push_back(measured.values[i] / reference.values[i]);
    return median(ratios);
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

// Echo server modes: 0 no log, 1 and 2 that many plain appends per message,
// productLogger the service's own Logger (two lines, console echo on).
const int productLogger = 3;

int runEchoServer(const char* name, int appends, const std::string& logPath)
{
    const Logger logger(logPath.substr(0, logPath.find_last_of('\\') + 1));
    for (;;) {
        const UniqueFileHandle pipe(
            CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, pipeMode, 1, 512, 512, 0, nullptr));
        if (!pipe)
            return 2;
        if (!ConnectNamedPipe(pipe.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED &&
            GetLastError() != ERROR_NO_DATA)
            continue;
        char buffer[512];
        DWORD read = 0;
        while (ReadFile(pipe.get(), buffer, sizeof buffer, &read, nullptr)) {
            const std::string message(buffer, read);
            if (message == "quit")
                return 0;
            // As the service: a line for the message, the reply, a line for the outcome.
            if (appends == productLogger)
                logger.info("Received message: " + message, true, __FILE__, __LINE__);
            else if (appends > 0)
                appendLogLine(logPath, "[INFO]\t[src/ClientSession.cpp:74]\tReceived message: " + message);
            DWORD written = 0;
            WriteFile(pipe.get(), buffer, read, &written, nullptr);
            if (appends == productLogger)
                logger.warn("Unknown Command!", true, __FILE__, __LINE__);
            else if (appends > 1)
                appendLogLine(logPath, "[WARN]\t[src/ClientSession.cpp:44]\tUnknown Command!");
        }
        DisconnectNamedPipe(pipe.get());
    }
}

class EchoServer {
public:
    EchoServer(const std::string& name, int appends, const std::string& logPath) : name_(name)
    {
        char self[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, self, MAX_PATH);
        std::string commandLine = "\"" + std::string(self) + "\" --echo-server " + name + " " +
                                  std::to_string(appends) + " \"" + logPath + "\"";
        // No standard handles, as a service has none.
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        std::vector<char> buffer(commandLine.begin(), commandLine.end());
        buffer.push_back('\0');
        PROCESS_INFORMATION started = {};
        check(CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                             nullptr, nullptr, &startup, &started) != FALSE,
              "starting the echo server");
        process_.reset(started);
        PipeClient probe;
        check(probe.open(name_, 10000), "the echo server's pipe");
    }
    ~EchoServer()
    {
        PipeClient client;
        if (client.open(name_, 2000))
            client.send("quit");
        if (WaitForSingleObject(process_.process(), 5000) != WAIT_OBJECT_0)
            TerminateProcess(process_.process(), 1);
    }
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;
    const char* name() const { return name_.c_str(); }

private:
    std::string name_;
    UniqueProcessInformation process_;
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

// Round trips on one connection to each server, interleaved: every trial runs
// one batch on each server in turn, so that all of them see the same load of
// the machine. A trial's value is the median of its batch.
std::vector<Trials> roundTrips(const std::vector<const char*>& names, const std::string& message, int trials,
                               int batch)
{
    std::vector<PipeClient> clients(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        openOrThrow(clients[i], names[i]);
        for (int warmUp = 0; warmUp < 20; ++warmUp)
            requestOrThrow(clients[i], message);
    }
    std::vector<Trials> results(names.size());
    for (int trial = 0; trial < trials; ++trial) {
        for (size_t i = 0; i < names.size(); ++i) {
            std::vector<double> batchValues;
            for (int n = 0; n < batch; ++n) {
                const double start = nowMs();
                requestOrThrow(clients[i], message);
                batchValues.push_back(nowMs() - start);
            }
            results[i].values.push_back(median(batchValues));
        }
    }
    return results;
}

// The status command against an unknown command on one connection (the
// service serves one client at a time), a batch of each in turn per trial.
std::vector<Trials> statusAndUnknown(int trials, int batch)
{
    std::vector<Trials> results(2);
    PipeClient client;
    openOrThrow(client, defaultPipeName);
    const char* const messages[] = {"status", "hello"};
    for (int trial = 0; trial < trials; ++trial) {
        for (size_t i = 0; i < 2; ++i) {
            const double start = nowMs();
            for (int n = 0; n < batch; ++n)
                requestOrThrow(client, messages[i]);
            results[i].values.push_back((nowMs() - start) / batch);
        }
    }
    return results;
}

// A launcher's status on a connection of its own through the client kit
// (open with the check of the pipe's server, status, close), against the same
// conversation raw (open, "status", close); a batch of each in turn per trial,
// each conversation started once the service has an instance listening.
std::vector<Trials> kitAndRawStatus(int trials, int batch)
{
    const auto kitStatus = [] {
        velkarn_client* client = nullptr;
        check(velkarn_open(20000, &client) == VELKARN_OK, "the kit's open");
        int connected = 0;
        const int result = velkarn_status(client, &connected, nullptr, 0, VELKARN_STATUS_TIMEOUT_MS);
        velkarn_close(client);
        check(result == VELKARN_OK, "the kit's status");
    };
    const auto rawStatus = [] {
        PipeClient client;
        openOrThrow(client, defaultPipeName);
        requestOrThrow(client, "status");
    };
    std::vector<Trials> results(2);
    for (int trial = 0; trial < trials; ++trial) {
        for (size_t i = 0; i < 2; ++i) {
            std::vector<double> values;
            for (int n = 0; n < batch; ++n) {
                // Untimed: the service has its next instance listening, so the
                // measure is the client's conversation, not the turnover.
                WaitNamedPipeA(defaultPipeName, 5000);
                const double start = nowMs();
                if (i == 0)
                    kitStatus();
                else
                    rawStatus();
                values.push_back(nowMs() - start);
            }
            results[i].values.push_back(median(values));
        }
    }
    return results;
}

// From one client's close until the next client, opened the instant the pipe
// exists, has its answer; interleaved over the servers like roundTrips.
std::vector<Trials> reconnectGaps(const std::vector<const char*>& names, int trials)
{
    std::vector<Trials> results(names.size());
    for (int trial = 0; trial < trials; ++trial) {
        for (size_t i = 0; i < names.size(); ++i) {
            PipeClient first;
            openOrThrow(first, names[i]);
            requestOrThrow(first, "first");
            const double start = nowMs();
            first.close();
            PipeClient next;
            openOrThrow(next, names[i]);
            requestOrThrow(next, "next");
            results[i].values.push_back(nowMs() - start);
        }
    }
    return results;
}

// ---- the service process from outside ------------------------------------------------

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
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    FILETIME created, exited, kernel, user;
    if (!process || !GetProcessTimes(process.get(), &created, &exited, &kernel, &user))
        return -1;
    const auto ticks = [](const FILETIME& t) {
        return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 10000.0;
}

long handlesFromProcessCount(DWORD pid)
{
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    DWORD count = 0;
    return process && GetProcessHandleCount(process.get(), &count) ? static_cast<long>(count) : -1;
}

double peakWorkingSetMiB(DWORD pid)
{
    const UniqueHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!process || !GetProcessMemoryInfo(process.get(), &counters, sizeof counters))
        return -1;
    return static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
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
        : service_(serviceName, SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE)
    {
        check(static_cast<bool>(service_), "opening the service");
    }

    void start(bool waitForItsPipe = true)
    {
        check(StartServiceA(service_.get(), 0, nullptr) != FALSE, "StartService");
        check(waitUntil([&] { return state() == SERVICE_RUNNING; }), "service running");
        if (waitForItsPipe)
            check(waitForPipe(), "service pipe");
    }
    // From the stop control to SERVICE_STOPPED, in ms. The tests' stop helper
    // sends it: Wine's 109 (the process ended before its reply was read) is a
    // stop that happened, timed like any other until the manager reports it.
    // controlMs: how long the control call itself took, the handler's run
    // included (the manager answers once the handler has returned).
    double timedStop(double* controlMs = nullptr)
    {
        const double start = nowMs();
        check(sendStopControl(service_.get()), "ControlService(STOP)");
        if (controlMs != nullptr)
            *controlMs = nowMs() - start;
        while (state() != SERVICE_STOPPED) {
            check(nowMs() - start < 60000, "service stopped");
            Sleep(1);
        }
        const double elapsed = nowMs() - start;
        // The process ends right after; wait so that the next start is clean.
        waitUntil([&] { return queryServiceProcessId(serviceName) == 0; }, 10000);
        return elapsed;
    }
    // How long ControlService(INTERROGATE) takes: the same delivery to the
    // handler and back as a stop, with a handler that only acknowledges it.
    double timedInterrogate()
    {
        SERVICE_STATUS status = {};
        const double start = nowMs();
        check(ControlService(service_.get(), SERVICE_CONTROL_INTERROGATE, &status) != FALSE,
              "ControlService(INTERROGATE)");
        return nowMs() - start;
    }
    DWORD state() const
    {
        SERVICE_STATUS status = {};
        return QueryServiceStatus(service_.get(), &status) ? status.dwCurrentState : 0;
    }

private:
    OpenedService service_;
};

// ---- the stand-in edge on its own ----------------------------------------------------------

struct EdgeCosts {
    Trials createProcess;  // the CreateProcessA call the service makes
    Trials exit;           // keep-running word set to 0 until the process has ended
};

// One trial of the stand-in edge started by the bench itself, appended to costs.
void measureEdgeAlone(const std::string& edgePath, EdgeCosts& costs)
{
    {
        std::string commandLine = "\"" + edgePath + "\" start tralvo -c \"main\" -l \"supernode.invalid:27335\"";
        std::vector<char> buffer(commandLine.begin(), commandLine.end());
        buffer.push_back('\0');
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started = {};
        const double start = nowMs();
        check(CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                             nullptr, nullptr, &startup, &started) != FALSE,
              "starting the stand-in edge");
        costs.createProcess.values.push_back(nowMs() - start);
        const UniqueProcessInformation process(started);
        UniqueHandle section;
        waitUntil(
            [&] {
                section.reset(
                    OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, N3NHelper::keepRunningSectionName));
                return static_cast<bool>(section);
            },
            10000, 5);
        check(static_cast<bool>(section), "the stand-in edge's section");
        const UniqueMappedView view(MapViewOfFile(section.get(), FILE_MAP_ALL_ACCESS, 0, 0, 4));
        check(static_cast<bool>(view), "mapping the keep-running word");
        Sleep(50);
        const double stop = nowMs();
        InterlockedExchange(static_cast<volatile LONG*>(view.get()), 0);
        WaitForSingleObject(process.process(), INFINITE);
        costs.exit.values.push_back(nowMs() - stop);
    }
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

// What a flood of 512-byte messages of control bytes (each logged as about
// 2 KiB) does to the log: its size before and after, and how fast it grows
// once the flooding client's share is spent, which tells how long a line
// written before the flood stays in Velkarn.log or Velkarn.log.1 (10 MiB more).
struct FloodFigures {
    double totalMs = 0;
    double totalBytes = 0;
    double steadyBytesPerSecond = 0;
    double historyHours = 0;
};

std::uint64_t logBytes(const std::string& logPath)
{
    return readFileBytes(logPath).size() + readFileBytes(logPath + ".1").size();
}

FloodFigures measureFlood(const std::string& logPath)
{
    const int messages = 10000;
    const int steadyFrom = 2000;
    const std::string message(512, '\x01');
    PipeClient client;
    openOrThrow(client, defaultPipeName);
    FloodFigures figures;
    const std::uint64_t before = logBytes(logPath);
    std::uint64_t steadyStartBytes = 0;
    double steadyStartMs = 0;
    const double start = nowMs();
    for (int i = 0; i < messages; ++i) {
        if (i == steadyFrom) {
            steadyStartBytes = logBytes(logPath);
            steadyStartMs = nowMs();
        }
        requestOrThrow(client, message);
    }
    const double end = nowMs();
    client.close();
    const std::uint64_t after = logBytes(logPath);
    figures.totalMs = end - start;
    figures.totalBytes = static_cast<double>(after - before);
    const double steadySeconds = (end - steadyStartMs) / 1000;
    figures.steadyBytesPerSecond = static_cast<double>(after - steadyStartBytes) / steadySeconds;
    // A line written just before the flood is gone once 10 MiB more are written.
    const double room = 10.0 * 1024 * 1024 - static_cast<double>(steadyStartBytes - before);
    figures.historyHours =
        figures.steadyBytesPerSecond > 0 ? room / figures.steadyBytesPerSecond / 3600 : 1e9;
    return figures;
}

// The stock edge (built from n3n's source beside the bench) in place of the
// stand-in while it lives, against a supernode that never answers, so that it
// waits with its management API up; the stand-in and the built-in supernode
// again when it goes.
class RealEdgeInPlace {
public:
    explicit RealEdgeInPlace(const ServiceInstallation& service)
        : edgePath_(service.binDirectory() + "n3n-edge.exe")
    {
        copyFileOrFail(realEdgePath(), edgePath_);
        const char unreachable[] = "127.0.0.1:9";
        check(RegSetKeyValueA(HKEY_LOCAL_MACHINE, parametersKeyPath, supernodeValueName,
                              REG_SZ, unreachable, sizeof unreachable) == ERROR_SUCCESS,
              "setting the Supernode value");
    }
    ~RealEdgeInPlace()
    {
        RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, parametersKeyPath, supernodeValueName);
        copyFileOrFail(testDirectory() + "n3n-edge.exe", edgePath_);
    }
    RealEdgeInPlace(const RealEdgeInPlace&) = delete;
    RealEdgeInPlace& operator=(const RealEdgeInPlace&) = delete;

    static std::string realEdgePath() { return testDirectory() + "real-n3n-edge.exe"; }
    static bool available() { return fileExists(realEdgePath()); }

private:
    std::string edgePath_;
};

// How fast the log grows from connects in a loop once the client's account
// has spent its share (after the flood): what each edge writes is charged to
// that share too. With the stock edge each connect is answered in about
// 0.2 s and its edge writes a dozen lines; the stand-in, where the stock edge
// is missing, takes 2 s and is told to write 100.
struct ConnectLoopFigures {
    int connects = 0;
    double seconds = 0;
    double bytesPerSecond = 0;
    bool realEdge = false;
};

ConnectLoopFigures measureConnectLoop(const ServiceInstallation& service, double loopMs)
{
    ConnectLoopFigures figures;
    figures.realEdge = RealEdgeInPlace::available();
    std::unique_ptr<RealEdgeInPlace> realEdge;
    if (figures.realEdge)
        realEdge = std::make_unique<RealEdgeInPlace>(service);
    else
        service.setEdgeMode("output-lines=100\n");
    const std::uint64_t before = logBytes(service.logPath());
    const double start = nowMs();
    {
        PipeClient client;
        openOrThrow(client, defaultPipeName);
        for (; nowMs() - start < loopMs; ++figures.connects)
            check(requestOrThrow(client, "connect") == "Connected to main", "connect in the loop");
        // Its answer comes once the last edge's lines are logged.
        check(requestOrThrow(client, "disconnect") == "Disconnected", "disconnect after the loop");
    }
    figures.seconds = (nowMs() - start) / 1000;
    figures.bytesPerSecond = static_cast<double>(logBytes(service.logPath()) - before) / figures.seconds;
    service.setEdgeMode("");
    return figures;
}

// The loop, and the log's growth against the share's rate; the target leaves
// room for the line's worth the share may hold when the loop begins.
void addConnectLoopRows(std::vector<Row>& rows, const ConnectLoopFigures& loop)
{
    const double share = static_cast<double>(clientLogBytesPerSecond);
    const double ratio = loop.bytesPerSecond / share;
    rows.push_back({"connects in a loop after the flood", ms(loop.seconds * 1000), "",
                    std::to_string(loop.connects) + " connects, " + (loop.realEdge ? "n3n edge" : "stand-in edge"),
                    "", "", ""});
    rows.push_back({"  log growth, the share spent", fixed(loop.bytesPerSecond / 1024) + " KiB/s", "",
                    "the share " + fixed(share / 1024) + " KiB/s", fixed(ratio), "<= 1.10", yesNo(ratio <= 1.1)});
}

int runBenchmark(bool quick, bool limitOnly, bool connectLoopOnly)
{
    const int rtTrials = quick ? 3 : 15;
    const int rtBatch = quick ? 30 : 100;
    const int slowTrials = quick ? 2 : 7;
    std::vector<Row> rows;

    TempFolder echoFolder("bench echo");
    const std::string echoLog = echoFolder.path() + "Velkarn.log";

    SetConsoleCtrlHandler(removeServiceOnInterrupt, TRUE);
    ServiceInstallation service("bench");
    check(service.installAndWaitForPipe(), "installing the service");
    ServiceControl control;
    DWORD pid = queryServiceProcessId(serviceName);
    const double connectLoopMs = quick ? 10000 : 30000;
    if (connectLoopOnly) {
        note("service: a flood of 10000 messages of 512 control bytes, then connects in a loop ...");
        measureFlood(service.logPath());
        const ConnectLoopFigures loop = measureConnectLoop(service, connectLoopMs);
        addConnectLoopRows(rows, loop);
        printTable(rows);
        return 0;
    }

    note("echo servers and the service: round trips and reconnects, interleaved ...");
    const EchoServer bareEcho("\\\\.\\pipe\\VelkarnBenchEcho", 0, echoLog);
    const EchoServer appendingEcho("\\\\.\\pipe\\VelkarnBenchEchoAppends", 2, echoLog);
    const EchoServer loggingEcho("\\\\.\\pipe\\VelkarnBenchEchoLogger", productLogger, echoLog);
    const std::vector<Trials> trips =
        roundTrips({bareEcho.name(), appendingEcho.name(), loggingEcho.name(), defaultPipeName}, "bench message",
                   rtTrials, rtBatch);
    const Trials& echo = trips[0];
    const Trials& echoAppends = trips[1];
    const Trials& echoLogger = trips[2];
    const Trials& unknown = trips[3];
    const double pairedRatio = pairedRatioMedian(unknown, echoAppends);
    if (limitOnly) {
        std::printf("echo %.3f ms, echo+2 appends %.3f ms, echo+Logger %.3f ms, service %.3f ms, paired ratio "
                    "service/(echo+2 appends) %.3f, service/(echo+Logger) %.3f\n",
                    echo.median(), echoAppends.median(), echoLogger.median(), unknown.median(), pairedRatio,
                    pairedRatioMedian(unknown, echoLogger));
        return 0;
    }
    const std::vector<Trials> statusTrips = statusAndUnknown(rtTrials, rtBatch);
    const Trials& status = statusTrips[0];
    const Trials& unknownBeside = statusTrips[1];
    const std::vector<Trials> kitTrips = kitAndRawStatus(rtTrials, quick ? 10 : 30);
    const Trials& kitStatus = kitTrips[0];
    const Trials& rawStatus = kitTrips[1];
    const std::vector<Trials> gaps = reconnectGaps({appendingEcho.name(), defaultPipeName}, rtTrials * 2);
    const Trials& echoGap = gaps[0];
    const Trials& gap = gaps[1];

    // Each trial starts the stand-in edge from the bench first, then has the
    // service connect and disconnect it, so that both see the same load.
    note("service: connect and disconnect, each beside the stand-in edge on its own ...");
    EdgeCosts edge;
    Trials connectOver, disconnect, connectOwn, disconnectOwn;
    {
        PipeClient client;
        openOrThrow(client, defaultPipeName);
        for (int i = 0; i < slowTrials; ++i) {
            measureEdgeAlone(service.binDirectory() + "n3n-edge.exe", edge);
            double start = nowMs();
            check(requestOrThrow(client, "connect") == "Connected to main", "connect");
            connectOver.values.push_back(nowMs() - start - N3NHelper::edgeStartupWaitMs);
            connectOwn.values.push_back(connectOver.values.back() - edge.createProcess.values.back());
            Sleep(50);
            start = nowMs();
            check(requestOrThrow(client, "disconnect") == "Disconnected", "disconnect");
            disconnect.values.push_back(nowMs() - start);
            disconnectOwn.values.push_back(disconnect.values.back() - edge.exit.values.back());
        }
    }

    // The stock edge (built from n3n's source beside the bench), held through
    // its management API against a supernode that never answers: the connect is
    // answered once the API took the password, the disconnect once the edge
    // ended after the stop request.
    Trials realConnect, realDisconnect;
    if (RealEdgeInPlace::available()) {
        note("service: connect and disconnect through the real edge's management API ...");
        const RealEdgeInPlace realEdge(service);
        {
            PipeClient client;
            openOrThrow(client, defaultPipeName);
            for (int i = 0; i < slowTrials; ++i) {
                double start = nowMs();
                check(requestOrThrow(client, "connect") == "Connected to main", "connect through the real edge");
                realConnect.values.push_back(nowMs() - start);
                Sleep(50);
                start = nowMs();
                check(requestOrThrow(client, "disconnect") == "Disconnected", "disconnect of the real edge");
                realDisconnect.values.push_back(nowMs() - start);
            }
        }
    } else {
        note("no real-n3n-edge.exe beside the bench (n3n's source was not found at configure time): "
             "the real edge's rows are left out");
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

    note(
        "service: a client that comes while another holds the pipe, idle or sending status, 3 each ...");
    Trials lockoutIdle, lockoutBusy;
    for (int trial = 0; trial < 3; ++trial) {
        for (const bool busyHolder : {false, true}) {
            PipeClient holder;
            openOrThrow(holder, defaultPipeName);
            requestOrThrow(holder, "status");
            std::atomic<bool> quit{false};
            std::thread loop;
            if (busyHolder)
                loop = std::thread([&] {
                    std::string reply;
                    while (!quit && holder.request("status", reply))
                        Sleep(20);
                });
            const double start = nowMs();
            PipeClient waiting;
            openOrThrow(waiting, defaultPipeName);
            requestOrThrow(waiting, "status");
            (busyHolder ? lockoutBusy : lockoutIdle).values.push_back(nowMs() - start);
            quit = true;
            if (loop.joinable())
                loop.join();
        }
    }

    note("service: a flood of 10000 messages of 512 control bytes ...");
    const FloodFigures flood = measureFlood(service.logPath());
    note("service: connects in a loop with the share spent, " + std::to_string(static_cast<int>(connectLoopMs / 1000)) +
         " s ...");
    const ConnectLoopFigures connectLoop = measureConnectLoop(service, connectLoopMs);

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
    Trials stopBare, stopEdge, stopNeverEnding, handlerReturn, interrogateReturn, handlerOwn;
    // Each stop comes right after an interrogate control, whose answer is what
    // the service manager's delivery alone costs, so that the handler's own
    // part of the stop's answer can be taken trial by trial.
    const auto timeStop = [&](Trials& stops) {
        interrogateReturn.values.push_back(control.timedInterrogate());
        double controlMs = 0;
        stops.values.push_back(control.timedStop(&controlMs));
        handlerReturn.values.push_back(controlMs);
        handlerOwn.values.push_back(controlMs - interrogateReturn.values.back());
        control.start();
    };
    const auto connectEdge = [] {
        PipeClient client;
        openOrThrow(client, defaultPipeName);
        check(requestOrThrow(client, "connect") == "Connected to main", "connect before stop");
    };
    for (int i = 0; i < slowTrials; ++i)
        timeStop(stopBare);
    for (int i = 0; i < slowTrials; ++i) {
        connectEdge();
        timeStop(stopEdge);
    }
    // An edge that ignores the stop value: the stop waits the edge's bound, then ends it.
    note("service: stop with an edge that never ends (each about " +
         std::to_string(N3NHelper::edgeStopBoundMs / 1000) + " s) ...");
    service.setEdgeMode("never-end\n");
    for (int i = 0; i < (quick ? 1 : 2); ++i) {
        connectEdge();
        timeStop(stopNeverEnding);
    }
    service.setEdgeMode("");

    note("service: idle CPU with the endpoint failed (another process holds the name), 10 s ...");
    control.timedStop();
    IdleCpu idleFailed;
    {
        const UniqueFileHandle squatter(CreateNamedPipeA(defaultPipeName, PIPE_ACCESS_DUPLEX,
                                                         pipeMode, 1, 512, 512, 0, nullptr));
        check(static_cast<bool>(squatter), "holding the pipe name");
        control.start(false);
        const bool failed = waitUntil([&] {
            return findEntry(service.logEntries(),
                             startingWith("Failed to create pipe server: Invalid Handle")) >= 0;
        });
        pid = queryServiceProcessId(serviceName);
        idleFailed = failed ? idleCpu(pid) : IdleCpu{-1, -1};
    }

    // ---- the table ----
    const double limit = echoAppends.median();
    rows.push_back({"echo server round trip", ms(echo.median()), spreadOf(echo), "", "", "", ""});
    rows.push_back({"echo + two log appends round trip", ms(limit), spreadOf(echoAppends), "", "", "", ""});
    rows.push_back({"echo + the service's Logger (2 lines)", ms(echoLogger.median()), spreadOf(echoLogger), "", "",
                    "", ""});
    rows.push_back({"unknown command round trip", ms(unknown.median()), spreadOf(unknown),
                    "echo + two appends, paired", fixed(pairedRatio), "<= 1.10", yesNo(pairedRatio <= 1.1)});
    rows.push_back({"", "", "", "echo + two appends, medians", fixed(unknown.median() / limit), "", ""});
    rows.push_back({"", "", "", "echo + the service's Logger", fixed(pairedRatioMedian(unknown, echoLogger)), "",
                    ""});
    rows.push_back({"", "", "", "bare echo", fixed(unknown.median() / echo.median()), "", ""});
    const double statusRatio = pairedRatioMedian(status, unknownBeside);
    rows.push_back({"status round trip", ms(status.median()), spreadOf(status),
                    "unknown " + ms(unknownBeside.median()) + ", paired", fixed(statusRatio), "<= 1.10",
                    yesNo(statusRatio <= 1.1)});
    const double kitRatio = pairedRatioMedian(kitStatus, rawStatus);
    rows.push_back({"kit status (open, check, status, close)", ms(kitStatus.median()), spreadOf(kitStatus),
                    "raw open+status+close " + ms(rawStatus.median()), fixed(kitRatio), "<= 1.50",
                    yesNo(kitRatio <= 1.5)});
    rows.push_back({"connect reply - 2000 ms", ms(connectOver.median()), spreadOf(connectOver),
                    "CreateProcess " + ms(edge.createProcess.median()), "", "<= 20 ms",
                    yesNo(connectOver.median() <= 20)});
    rows.push_back({"  connect - 2000 ms - CreateProcess, paired", ms(connectOwn.median()), spreadOf(connectOwn), "",
                    "", "", ""});
    rows.push_back({"disconnect reply", ms(disconnect.median()), spreadOf(disconnect),
                    "edge exit " + ms(edge.exit.median()), "", "<= edge exit + 10 ms",
                    yesNo(disconnectOwn.median() <= 10)});
    rows.push_back({"  disconnect - edge exit, paired", ms(disconnectOwn.median()), spreadOf(disconnectOwn), "", "",
                    "<= 10 ms", yesNo(disconnectOwn.median() <= 10)});
    if (!realConnect.values.empty()) {
        const double wordConnect = connectOver.median() + N3NHelper::edgeStartupWaitMs;
        rows.push_back({"connect reply, real edge (API)", ms(realConnect.median()), spreadOf(realConnect),
                        "keep-running word " + ms(wordConnect), fixed(realConnect.median() / wordConnect), "", ""});
        rows.push_back({"disconnect reply, real edge (stop)", ms(realDisconnect.median()), spreadOf(realDisconnect),
                        "keep-running word " + ms(disconnect.median()),
                        fixed(realDisconnect.median() / disconnect.median()), "", ""});
    }
    const double gapRatio = gap.median() / echoGap.median();
    rows.push_back({"reconnect gap (close -> next answered)", ms(gap.median()), spreadOf(gap),
                    "echo+appends " + ms(echoGap.median()), fixed(gapRatio), "<= 1.50", yesNo(gapRatio <= 1.5)});
    rows.push_back({"stop -> SERVICE_STOPPED, no edge", ms(stopBare.median()), spreadOf(stopBare), "", "",
                    "<= 100 ms", yesNo(stopBare.median() <= 100)});
    // What the held edge adds to a stop, beside what the edge itself takes to end.
    const double edgeStopCost = stopEdge.median() - stopBare.median();
    rows.push_back({"stop -> SERVICE_STOPPED, edge held", ms(stopEdge.median()), spreadOf(stopEdge),
                    "no edge + edge exit " + ms(stopBare.median() + edge.exit.median()), "",
                    "<= no edge + edge exit + 10 ms", yesNo(edgeStopCost <= edge.exit.median() + 10)});
    const double stopBoundMs = static_cast<double>(N3NHelper::edgeStopBoundMs);
    rows.push_back({"stop -> SERVICE_STOPPED, edge never ends", ms(stopNeverEnding.highest()),
                    spreadOf(stopNeverEnding), "edge bound " + ms(stopBoundMs), "", "<= bound + 100 ms",
                    yesNo(stopNeverEnding.highest() <= stopBoundMs + 100)});
    rows.push_back({"stop control answered (handler return)", ms(handlerReturn.median()), spreadOf(handlerReturn),
                    "interrogate " + ms(interrogateReturn.median()), "", "<= 5 ms",
                    yesNo(handlerReturn.median() <= 5)});
    rows.push_back({"  stop control - interrogate, paired", ms(handlerOwn.median()), spreadOf(handlerOwn), "", "",
                    "", ""});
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
    rows.push_back({"waiting client answered, idle holder", ms(lockoutIdle.median()),
                    spreadOf(lockoutIdle), "holder's grace 5000 ms", "", "<= 5 s + commands ahead",
                    yesNo(lockoutIdle.highest() <= 5500)});
    rows.push_back({"waiting client answered, holder sending status", ms(lockoutBusy.median()),
                    spreadOf(lockoutBusy), "holder's grace 5000 ms", "", "<= 5 s + commands ahead",
                    yesNo(lockoutBusy.highest() <= 5500)});
    rows.push_back({"flood of 10000 x 512 bytes", ms(flood.totalMs), "",
                    "log +" + fixed(flood.totalBytes / 1024.0 / 1024.0) + " MiB", "", "", ""});
    rows.push_back({"  log growth after the first 2000",
                    fixed(flood.steadyBytesPerSecond / 1024.0) + " KiB/s", "",
                    "history kept " + fixed(flood.historyHours) + " h", "", ">= 1 h",
                    yesNo(flood.historyHours >= 1)});
    addConnectLoopRows(rows, connectLoop);
    rows.push_back({"1000 clients back to back", ms(clientsMs), "", "per client " + ms(clientsMs / 1000), "", "",
                    ""});
    printTable(rows);
    note("");
    note("trials: round trips " + std::to_string(rtTrials) + " x median of " + std::to_string(rtBatch) +
         " (interleaved over the servers); reconnects " + std::to_string(rtTrials * 2) + "; connect, disconnect, stops, edge alone " +
         std::to_string(slowTrials));
    note("idle CPU from the system process list (user + kernel, 10 ms ticks: 0.1 % of 10 s is one tick); "
         "GetProcessTimes shown beside it (Wine 8 answers it with the calling process's own times)");
    note("handles from the system handle table; GetProcessHandleCount shown beside it (0 under Wine 8)");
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
    const bool limitOnly = argc >= 2 && std::strcmp(argv[argc - 1], "--limit-only") == 0;
    const bool connectLoopOnly = argc >= 2 && std::strcmp(argv[argc - 1], "--connect-loop-only") == 0;
    try {
        return runBenchmark(quick, limitOnly, connectLoopOnly);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        forceRemoveService(serviceName);
        return 1;
    }
}
