#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <aclapi.h>

#include "InstallLocationCheck.h"
#include "common/EventLog.h"
#include "common/UniqueResource.h"
#include "ServiceTestSupport.h"
#include "SystemReadBack.h"

using namespace testing_support;

namespace {

const LogEntry sourceRegistered = info("Event source registered.");
const LogEntry sourceRemoved = info("Event source removed.");
const LogEntry installed = info("Service installed successfully.");
const LogEntry started = info("Service started successfully.");
const LogEntry stopping = info("Stopping service...");
const LogEntry removed = info("Service removed successfully.");
const LogEntry markedForDelete = error("Failed to create service. Error: 1072");
const LogEntry pipeStopped = info("Named pipe server stopped.");
const LogEntry notRegistered = error("Failed to open service. Error: 1060");
const std::string writableWarning = "Others may change what this service runs as LocalSystem: ";
// Wine 8 rejects this flag with 87 (and keeps no failure actions at all, while
// reporting success for them); Windows keeps both.
const LogEntry flagRejectedByWine =
    warn("Failed to set the service failure actions flag. Error: 87");

// The entries without the warnings about the install location and the one
// Wine gives for the failure-actions flag: under Wine every folder grants the
// Unix user full control (see InstallLocation below), so every install in
// these tests warns. Both are checked in InstallLocation.
std::vector<LogEntry> withoutLocationWarnings(const std::vector<LogEntry>& entries)
{
    std::vector<LogEntry> kept;
    for (const LogEntry& entry : entries)
        if (!(entry.level == "WARN" && entry.message.rfind(writableWarning, 0) == 0) &&
            !(entry == flagRejectedByWine))
            kept.push_back(entry);
    return kept;
}

// Wine's service manager can answer a stop control with 109 when the service
// process has ended before it read the handler's reply; the remover then takes
// the stop for refused and logs no "Stopping service...", although the service
// did stop (the tests check that its process ended). Windows answers the stop.
std::vector<LogEntry> allowingWineUnansweredStop(std::vector<LogEntry> expected,
                                                 const std::vector<LogEntry>& actual)
{
    if (runningUnderWine() && std::find(actual.begin(), actual.end(), stopping) == actual.end())
        expected.erase(std::remove(expected.begin(), expected.end(), stopping), expected.end());
    return expected;
}

// One installation in a folder with spaces per test; every test must leave the
// service unregistered, whatever it did.
class Installation : public ::testing::Test {
protected:
    void SetUp() override { service = std::make_unique<ServiceInstallation>("installation"); }

    void TearDown() override
    {
        const DWORD pid = queryServiceProcessId(serviceName);
        service.reset();
        EXPECT_FALSE(serviceRegistered(serviceName));
        // The next test starts only once this one's service process has ended.
        if (pid != 0) {
            EXPECT_TRUE(waitUntil([&] { return !processRunning(pid); }));
        }
    }

    // Runs the exe and checks its exit code and exactly these console lines
    // (besides the install-location warnings).
    ProcessResult runExpecting(const std::string& arguments, const std::vector<LogEntry>& lines,
                               DWORD exitCode = 0)
    {
        const ProcessResult result = service->run(arguments);
        EXPECT_TRUE(result.started) << result.output;
        EXPECT_EQ(result.exitCode, exitCode);
        const std::vector<LogEntry> actual = withoutLocationWarnings(consoleEntries(result.output));
        EXPECT_EQ(actual, allowingWineUnansweredStop(lines, actual)) << result.output;
        return result;
    }

    // Log entries written after the first `from` entries.
    std::vector<LogEntry> logEntriesFrom(size_t from) const
    {
        std::vector<LogEntry> entries = service->logEntries();
        entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(
                                                             std::min(from, entries.size())));
        return withoutLocationWarnings(entries);
    }

    // The log entries written after the first `from` entries hold these in this order.
    void expectLoggedInOrder(size_t from, const std::vector<LogEntry>& expected) const
    {
        const std::vector<LogEntry> actual = logEntriesFrom(from);
        EXPECT_TRUE(containsInOrder(actual, allowingWineUnansweredStop(expected, actual)))
            << readFileBytes(service->logPath());
    }

    void installRunning()
    {
        ASSERT_TRUE(service->installAndWaitForPipe());
        ASSERT_TRUE(waitUntil(serviceRunning));
    }

    std::unique_ptr<ServiceInstallation> service;
};

class FreshInstallation : public Installation, public ::testing::WithParamInterface<const char*> {};

TEST_P(FreshInstallation, RegistersTheQuotedExeAsAnAutoStartServiceAndStartsIt)
{
    runExpecting(GetParam(), {sourceRegistered, installed, started});

    expectLoggedInOrder(0, {sourceRegistered, installed, started});
    ServiceConfig config;
    ASSERT_TRUE(queryServiceConfig(serviceName, config));
    expectRegisteredAsInstalled(config, "\"" + service->exePath() + "\"", CONFIGURED_DESCRIPTION);
    // Every line the exe wrote is an entry of its own and names its source file
    // relative to the project.
    const std::vector<LogEntry> log = service->logEntries();
    EXPECT_EQ(log.size(), readLines(service->logPath()).size());
    for (const LogEntry& entry : log) {
        SCOPED_TRACE(::testing::PrintToString(entry));
        EXPECT_FALSE(entry.level.empty());
        EXPECT_EQ(entry.sourceFile.rfind("src/", 0), 0u) << entry.sourceFile;
        EXPECT_EQ(entry.sourceFile.find('\\'), std::string::npos) << entry.sourceFile;
        EXPECT_EQ(entry.sourceFile.find(':'), std::string::npos) << entry.sourceFile;
    }

    ASSERT_TRUE(waitUntil(serviceRunning));
    EXPECT_EQ(processImagePath(queryServiceProcessId(serviceName)), service->exePath());
}

// Arguments after the first are never looked at.
INSTANTIATE_TEST_SUITE_P(Arguments, FreshInstallation,
                         ::testing::Values("--install", "--install --remove \"extra words\""));

TEST_F(Installation, OverARunningServiceStopsItAndReplacesIt)
{
    installRunning();
    const DWORD oldPid = queryServiceProcessId(serviceName);
    const size_t entriesBefore = service->logEntries().size();

    runExpecting("--install", {sourceRegistered, stopping, removed, installed, started});

    EXPECT_TRUE(waitUntil([&] { return !processRunning(oldPid); }));
    ASSERT_TRUE(waitUntil(serviceRunning));
    EXPECT_NE(queryServiceProcessId(serviceName), oldPid);
    expectLoggedInOrder(entriesBefore, {sourceRegistered, stopping, removed, installed, started});
    // The old service's own stop comes before its registration is deleted.
    expectLoggedInOrder(entriesBefore, {pipeStopped, removed});
}

TEST_F(Installation, OverAServiceSomeoneHoldsOpenFailsWithExitCodeOne)
{
    installRunning();
    const DWORD oldPid = queryServiceProcessId(serviceName);
    const size_t entriesBefore = service->logEntries().size();
    {
        // An open handle keeps the deleted registration, marked for deletion, alive.
        const OpenedService holder(serviceName, SERVICE_QUERY_STATUS);
        ASSERT_TRUE(holder);

        runExpecting("--install", {sourceRegistered, stopping, removed, markedForDelete}, 1);

        EXPECT_TRUE(serviceRegistered(serviceName));
    }
    EXPECT_TRUE(waitUntil([] { return !serviceRegistered(serviceName); }));
    EXPECT_TRUE(waitUntil([&] { return !processRunning(oldPid); }));
    expectLoggedInOrder(entriesBefore, {stopping, removed, markedForDelete});
}

TEST_F(Installation, OverAStoppedServiceRemovesItWithoutAStop)
{
    installRunning();
    ASSERT_TRUE(service->stopService());
    const size_t entriesBefore = service->logEntries().size();

    runExpecting("--install", {sourceRegistered, removed, installed, started});

    expectLoggedInOrder(entriesBefore, {sourceRegistered, removed, installed, started});
    EXPECT_TRUE(waitUntil(serviceRunning));
}

TEST_F(Installation, RemoveWithoutARegistrationOnlyReportsIt)
{
    const std::vector<LogEntry> only = {notRegistered};

    runExpecting("--remove", only, 1);

    EXPECT_EQ(logEntriesFrom(0), only);
}

TEST_F(Installation, RemoveOfAStoppedServiceDeletesIt)
{
    installRunning();
    ASSERT_TRUE(service->stopService());
    const size_t entriesBefore = service->logEntries().size();

    runExpecting("--remove", {removed, sourceRemoved});

    EXPECT_TRUE(waitUntil([] { return !serviceRegistered(serviceName); }));
    EXPECT_EQ(logEntriesFrom(entriesBefore), (std::vector<LogEntry>{removed, sourceRemoved}));
}

TEST_F(Installation, RemoveOfARunningServiceStopsAndDeletesIt)
{
    installRunning();
    const DWORD pid = queryServiceProcessId(serviceName);
    const size_t entriesBefore = service->logEntries().size();

    runExpecting("--remove", {stopping, removed, sourceRemoved});

    EXPECT_TRUE(waitUntil([] { return !serviceRegistered(serviceName); }));
    EXPECT_TRUE(waitUntil([&] { return !processRunning(pid); }));
    expectLoggedInOrder(entriesBefore, {stopping, removed, sourceRemoved});
    expectLoggedInOrder(entriesBefore, {pipeStopped});
}

// A service in the middle of its start refuses the stop. The remover waits
// for the start while it makes progress, then stops and deletes the service;
// deleting it unstopped would leave it running, its name taken (1072).
class RemoveDuringStart : public Installation {
protected:
    void TearDown() override
    {
        // A stalled start goes on once the gate opens, and can then be stopped.
        SetEvent(gate_.get());
        Installation::TearDown();
    }

    // Registers the slow-starting stand-in under the service's name and starts
    // it; returns its process id once it reports START_PENDING.
    DWORD startSlowService(const std::string& mode)
    {
        gate_.reset(CreateEventA(nullptr, TRUE, FALSE, "Global\\VelkarnTestStartGate"));
        EXPECT_TRUE(gate_) << GetLastError();
        const UniqueServiceHandle manager(
            OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
        EXPECT_TRUE(manager) << GetLastError();
        const std::string imagePath = "\"" + testDirectory() + "slow-start-service.exe\" " + mode;
        const UniqueServiceHandle created(
            CreateServiceA(manager.get(), serviceName, serviceName, SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                           imagePath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_TRUE(created) << GetLastError();
        if (!created)
            return 0;
        EXPECT_TRUE(StartServiceA(created.get(), 0, nullptr)) << GetLastError();
        EXPECT_EQ(queryServiceState(serviceName), static_cast<DWORD>(SERVICE_START_PENDING));
        return queryServiceProcessId(serviceName);
    }

private:
    UniqueHandle gate_;
};

const LogEntry waitingForStart = info("Waiting for the service to finish starting...");

TEST_F(RemoveDuringStart, WaitsForTheStartThenStopsAndDeletesTheService)
{
    // Four seconds of start, its checkpoint raised every quarter second.
    const DWORD pid = startSlowService("rising 4000");
    ASSERT_NE(pid, 0u);
    ProcessWatch slowService(pid);

    runExpecting("--remove", {waitingForStart, stopping, removed});

    EXPECT_TRUE(slowService.waitForEnd(20000)) << "the service was deleted but kept running";
    EXPECT_TRUE(waitUntil([] { return !serviceRegistered(serviceName); }));
    // The name is free again at once.
    runExpecting("--install", {sourceRegistered, installed, started});
    EXPECT_TRUE(waitUntil(serviceRunning));
}

// --status while the service starts: its state, no question to the pipe, and
// the exit code of a service that cannot answer yet.
TEST_F(RemoveDuringStart, StatusDuringTheStartIsNoAnswerWithoutAskingThePipe)
{
    const DWORD pid = startSlowService("stalled");
    ASSERT_NE(pid, 0u);

    const ProcessResult result = service->run("--status");
    ASSERT_TRUE(result.started) << result.output;
    EXPECT_EQ(result.exitCode, 5u) << result.output;
    EXPECT_EQ(textLines(result.output),
              (std::vector<std::string>{"Service: START_PENDING (process " + std::to_string(pid) + ")",
                                        "Pipe: not asked while the service is START_PENDING"}));
}

TEST_F(RemoveDuringStart, OfAStartThatMakesNoProgressFailsAndKeepsTheRegistration)
{
    const DWORD pid = startSlowService("stalled");
    ASSERT_NE(pid, 0u);

    const ProcessResult result = service->run("--remove");
    ASSERT_TRUE(result.started) << result.output;
    EXPECT_EQ(result.exitCode, 1u) << result.output;
    const std::vector<LogEntry> lines = consoleEntries(result.output);
    ASSERT_EQ(lines.size(), 2u) << result.output;
    EXPECT_EQ(lines[0], waitingForStart);
    EXPECT_EQ(lines[1].level, "ERROR");
    EXPECT_EQ(
        lines[1].message.rfind(
            "The service did not finish starting; it was neither stopped nor removed. Error: ", 0),
        0u)
        << lines[1].message;

    EXPECT_TRUE(serviceRegistered(serviceName));
    EXPECT_EQ(queryServiceState(serviceName), static_cast<DWORD>(SERVICE_START_PENDING));
    EXPECT_TRUE(processRunning(pid));
}

// An earlier registration that named another exe is taken over; --remove deletes it.
TEST_F(Installation, RegistersItsEventSourceWithTheExeAsMessageFileAndRemoveDeletesIt)
{
    ASSERT_EQ(installEventSource(serviceName, "C:\\elsewhere\\old.exe"), static_cast<DWORD>(ERROR_SUCCESS));
    installRunning();

    const std::string sourceKey = eventSourceKeyPath(serviceName);
    ASSERT_TRUE(machineKeyExists(sourceKey));
    const RegistryValue messageFile = readMachineValue(sourceKey, "EventMessageFile");
    EXPECT_EQ(messageFile.text, service->exePath());
    EXPECT_EQ(messageFile.type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(readMachineValue(sourceKey, "TypesSupported").number,
              static_cast<DWORD>(EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE));

    runExpecting("--remove", {stopping, removed, sourceRemoved});
    EXPECT_FALSE(machineKeyExists(eventSourceKeyPath(serviceName)));
}

// The account part of a warning: "DOMAIN\name (SID)" or the SID alone.
bool namesAccount(const std::string& warning, const std::string& prefix, const std::string& sid)
{
    if (warning.rfind(prefix, 0) != 0)
        return false;
    const std::string account = warning.substr(prefix.size());
    return account == sid || (account.size() > sid.size() + 3 &&
                              account.compare(account.size() - sid.size() - 3, std::string::npos,
                                              " (" + sid + ")") == 0);
}

// Wine 8 keeps no DACL on files or folders: it makes one up from the Unix mode
// (the Unix user, here the installing administrator's own account, gets full
// control), so an installation cannot be made safe or unsafe on purpose here.
// This checks only that --install runs the check on what Wine reports, warns
// once per account and object before registering, and installs as before. The
// decision itself is tested on descriptors from SDDL (InstallLocationCheckTest).
TEST_F(Installation, WarnsAboutWhoElseMayChangeItsFilesThenInstallsAsBefore)
{
    const std::string folder = service->directory().substr(0, service->directory().size() - 1);
    std::vector<std::string> expectedWarnings;  // the message up to the account
    std::vector<std::string> expectedSids;
    for (const std::string& object : {folder, service->binDirectory().substr(0, service->binDirectory().size() - 1),
                                      service->exePath(), service->binDirectory() + "n3n-edge.exe"}) {
        UniqueLocalMemory<PSECURITY_DESCRIPTOR> descriptor;
        ASSERT_EQ(GetNamedSecurityInfoA(object.c_str(), SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, nullptr, nullptr, descriptor.put()),
                  static_cast<DWORD>(ERROR_SUCCESS))
            << object;
        for (const std::string& sid : Velkarn::untrustedWriters(descriptor.get())) {
            expectedWarnings.push_back(writableWarning + object + " can be changed by ");
            expectedSids.push_back(sid);
        }
    }
    if (runningUnderWine()) {
        ASSERT_FALSE(expectedWarnings.empty()) << "Wine grants the Unix user full control of every file";
    }
    // The failure actions are accepted; only the flag is refused, by Wine.
    const std::vector<LogEntry> registration =
        runningUnderWine()
            ? std::vector<LogEntry>{sourceRegistered, installed, flagRejectedByWine, started}
            : std::vector<LogEntry>{sourceRegistered, installed, started};

    const ProcessResult result = service->run("--install");

    EXPECT_EQ(result.exitCode, 0u) << result.output;
    const std::vector<LogEntry> console = consoleEntries(result.output);
    ASSERT_EQ(console.size(), expectedWarnings.size() + registration.size()) << result.output;
    for (size_t i = 0; i < expectedWarnings.size(); ++i) {
        EXPECT_EQ(console[i].level, "WARN") << ::testing::PrintToString(console[i]);
        EXPECT_TRUE(namesAccount(console[i].message, expectedWarnings[i], expectedSids[i]))
            << ::testing::PrintToString(console[i]);
    }
    EXPECT_EQ(
        std::vector<LogEntry>(
            console.begin() + static_cast<std::ptrdiff_t>(expectedWarnings.size()), console.end()),
        registration);
    EXPECT_TRUE(waitUntil(serviceRunning));
}

}  // namespace
