#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "LogText.h"
#include "ServiceFixture.h"

using namespace testing_support;
using namespace program_tests;

namespace {

const std::string installed = "INFO Service installed successfully.";
const std::string started = "INFO Service started successfully.";
const std::string stopping = "INFO Stopping service...";
const std::string removed = "INFO Service removed successfully.";
const std::string markedForDelete = "ERROR Failed to create service. Error: 1072";
const std::string pipeStopped = "INFO Named pipe server stopped.";

struct ServiceConfig {
    DWORD serviceType = 0;
    DWORD startType = 0;
    DWORD errorControl = 0;
    std::string binaryPath;
    std::string loadOrderGroup;
    std::string dependencies;
    std::string startName;
    std::string displayName;
};

std::string textOrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

// The registration as the Service Control Manager reports it.
bool queryServiceConfig(const std::string& name, ServiceConfig& config)
{
    const OpenedService service(name, SERVICE_QUERY_CONFIG);
    if (!service)
        return false;
    DWORD needed = 0;
    QueryServiceConfigA(service.get(), nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    auto* query = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    if (needed == 0 || !QueryServiceConfigA(service.get(), query, needed, &needed))
        return false;
    config.serviceType = query->dwServiceType;
    config.startType = query->dwStartType;
    config.errorControl = query->dwErrorControl;
    config.binaryPath = textOrEmpty(query->lpBinaryPathName);
    config.loadOrderGroup = textOrEmpty(query->lpLoadOrderGroup);
    config.dependencies = textOrEmpty(query->lpDependencies);
    config.startName = textOrEmpty(query->lpServiceStartName);
    config.displayName = textOrEmpty(query->lpDisplayName);
    return true;
}

std::string processImagePath(DWORD pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr)
        return "";
    char path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    const bool ok = QueryFullProcessImageNameA(process, 0, path, &size) != FALSE;
    CloseHandle(process);
    return ok ? std::string(path, size) : "";
}

bool serviceRunning()
{
    return queryServiceState(serviceName) == SERVICE_RUNNING;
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

    // Runs the exe and checks its exit code 0 and exactly these console lines.
    ProcessResult runExpecting(const std::string& arguments, const std::vector<std::string>& lines)
    {
        const ProcessResult result = service->run(arguments);
        EXPECT_TRUE(result.started);
        EXPECT_EQ(result.exitCode, 0u);
        EXPECT_EQ(messagesOf(outputLines(result.output)), lines) << result.output;
        return result;
    }

    // Log lines written after the first `from` lines.
    std::vector<std::string> logMessagesFrom(size_t from) const
    {
        std::vector<std::string> lines = service->logLines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(
                                                       std::min(from, lines.size())));
        return messagesOf(lines);
    }

    // The log lines written after the first `from` hold these messages in this order.
    void expectLoggedInOrder(size_t from, const std::vector<std::string>& expected) const
    {
        std::string log;
        for (const std::string& line : service->logLines())
            log += line + "\n";
        EXPECT_TRUE(containsInOrder(logMessagesFrom(from), expected)) << log;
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
    runExpecting(GetParam(), {installed, started});

    expectLoggedInOrder(0, {installed, started});
    ServiceConfig config;
    ASSERT_TRUE(queryServiceConfig(serviceName, config));
    EXPECT_EQ(config.serviceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config.startType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(config.errorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    EXPECT_EQ(config.binaryPath, "\"" + service->exePath() + "\"");
    EXPECT_EQ(config.loadOrderGroup, "");
    EXPECT_EQ(config.dependencies, "");
    EXPECT_EQ(config.startName, "LocalSystem");
    EXPECT_EQ(config.displayName, serviceName);

    ASSERT_TRUE(waitUntil(serviceRunning));
    EXPECT_EQ(processImagePath(queryServiceProcessId(serviceName)), service->exePath());
}

// Arguments after the first are never looked at.
INSTANTIATE_TEST_SUITE_P(Arguments, FreshInstallation,
                         ::testing::Values("--install", "--install --remove \"extra words\""));

TEST_F(Installation, OverARunningServiceReplacesItOnce)
{
    installRunning();
    const DWORD oldPid = queryServiceProcessId(serviceName);
    const size_t linesBefore = service->logLines().size();

    const ProcessResult result = service->run("--install");

    EXPECT_EQ(result.exitCode, 0u);
    const std::vector<std::string> console = messagesOf(outputLines(result.output));
    // The old service gets one second to stop; when it is still stopping, its
    // registration is only marked for deletion and the one retry fails.
    const std::vector<std::string> replaced = {stopping, removed, installed, started};
    const std::vector<std::string> notYetGone = {stopping, removed, markedForDelete};
    ASSERT_TRUE(console == replaced || console == notYetGone)
        << result.output << "service state now: " << queryServiceState(serviceName);

    EXPECT_TRUE(waitUntil([&] { return !processRunning(oldPid); }));
    if (console == replaced) {
        ASSERT_TRUE(waitUntil(serviceRunning));
        EXPECT_NE(queryServiceProcessId(serviceName), oldPid);
    } else {
        EXPECT_TRUE(waitUntil([] { return !serviceRegistered(serviceName); }));
    }
    expectLoggedInOrder(linesBefore, console);
    // The old service's own stop, which may be logged before the remover's line.
    expectLoggedInOrder(linesBefore, {pipeStopped});
}

TEST_F(Installation, OverAStoppedServiceRemovesItWithoutAStop)
{
    installRunning();
    ASSERT_TRUE(service->stopService());
    const size_t linesBefore = service->logLines().size();

    runExpecting("--install", {removed, installed, started});

    expectLoggedInOrder(linesBefore, {removed, installed, started});
    EXPECT_TRUE(waitUntil(serviceRunning));
}

TEST_F(Installation, RemoveWithoutARegistrationOnlyReportsIt)
{
    const std::vector<std::string> only = {"ERROR Failed to open service. Error: 1060"};

    runExpecting("--remove", only);

    EXPECT_EQ(logMessagesFrom(0), only);
}

TEST_F(Installation, RemoveOfAStoppedServiceDeletesIt)
{
    installRunning();
    ASSERT_TRUE(service->stopService());
    const size_t linesBefore = service->logLines().size();

    runExpecting("--remove", {removed});

    EXPECT_TRUE(waitUntil([] { return !serviceRegistered(serviceName); }));
    EXPECT_EQ(logMessagesFrom(linesBefore), std::vector<std::string>{removed});
}

TEST_F(Installation, RemoveOfARunningServiceStopsAndDeletesIt)
{
    installRunning();
    const DWORD pid = queryServiceProcessId(serviceName);
    const size_t linesBefore = service->logLines().size();

    runExpecting("--remove", {stopping, removed});

    EXPECT_TRUE(waitUntil([] { return !serviceRegistered(serviceName); }));
    EXPECT_TRUE(waitUntil([&] { return !processRunning(pid); }));
    expectLoggedInOrder(linesBefore, {stopping, removed});
    expectLoggedInOrder(linesBefore, {pipeStopped});
}

}  // namespace
