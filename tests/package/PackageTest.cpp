#include <gtest/gtest.h>

#include <windows.h>
#include <msi.h>

#include <string>
#include <utility>
#include <vector>

#include "PipeClient.h"
#include "ServiceFixture.h"
#include "SystemReadBack.h"

using namespace testing_support;

// The test packages under Wine's msiexec. CTest runs this exe in a Wine prefix
// of its own (VELKARN_WINEPREFIX), so what the packages install never meets
// the other suites' services. Both packages hold the stand-in edge.
namespace {

const std::string installFolder = "C:\\Program Files\\TralvoVelkarn\\";
const std::string installedExe = installFolder + "TralvoVelkarn.exe";
const std::string installedBin = installFolder + "bin\\";
const std::string installedLog = installFolder + "Velkarn.log";

std::string packagePath(const std::string& version)
{
    return testDirectory() + "TralvoVelkarn-test-" + version + "-x64.msi";
}

// msiexec with no user interface, its own log kept beside the packages.
ProcessResult msiexec(const std::string& action, const std::string& package, const std::string& logName)
{
    return runProcess("msiexec.exe " + action + " \"" + package + "\" /qn /l*v \"" + testDirectory() +
                          logName + ".msiexec.log\"",
                      240000);
}

// Product codes of the installed packages of this product, whatever their build.
std::vector<std::string> installedProducts()
{
    std::vector<std::string> products;
    char product[39] = {};
    for (DWORD i = 0; MsiEnumRelatedProductsA(UPGRADE_CODE, 0, i, product) == ERROR_SUCCESS; ++i)
        products.push_back(product);
    return products;
}

void uninstallEveryProduct()
{
    for (const std::string& product : installedProducts())
        runProcess("msiexec.exe /x " + product + " /qn", 240000);
}

std::string request(const std::string& message)
{
    PipeClient client;
    std::string reply;
    if (!client.open(defaultPipeName, 20000) || !client.request(message, reply))
        return "<no reply, error " + std::to_string(client.lastError()) + ">";
    return reply;
}

class Package : public ::testing::Test {
protected:
    // A run killed by its time-out may have left a product or a service behind.
    void SetUp() override
    {
        uninstallEveryProduct();
        forceRemoveService(serviceName);
        ASSERT_TRUE(installedProducts().empty());
    }

    void TearDown() override
    {
        uninstallEveryProduct();
        forceRemoveService(serviceName);
        for (const auto& started : startedProcesses)
            endProcess(started.first, started.second);
        EXPECT_FALSE(serviceRegistered(serviceName));
    }

    void install(const std::string& version)
    {
        const ProcessResult result = msiexec("/i", packagePath(version), "install-" + version);
        ASSERT_TRUE(result.started);
        ASSERT_EQ(result.exitCode, 0u) << result.output;
        ASSERT_TRUE(waitUntil(serviceRunning));
        ASSERT_TRUE(waitForPipe());
        startedProcesses.emplace_back(queryServiceProcessId(serviceName), installedExe);
    }

    // "connect", and the pid of the edge the service now holds.
    DWORD connectEdge()
    {
        EXPECT_EQ(request("connect"), "Connected to main");
        const EdgeRecord edge = readEdgeRecord(installedBin);
        EXPECT_TRUE(edge.present);
        startedProcesses.emplace_back(edge.pid, installedBin + "n3n-edge.exe");
        EXPECT_TRUE(processRunning(edge.pid));
        return edge.pid;
    }

    std::vector<std::pair<DWORD, std::string>> startedProcesses;  // pid, exe
};

TEST_F(Package, InstallRegistersWhatInstallRegistersStartsTheServiceAndItServes)
{
    install(PROJECT_VERSION_TEXT);

    ServiceConfig config;
    ASSERT_TRUE(queryServiceConfig(serviceName, config));
    // Windows Installer registers the key file's path in double quotes, as
    // --install does; Wine 8's msiexec writes it without them.
    const std::string imagePath = runningUnderWine() ? installedExe : "\"" + installedExe + "\"";
    expectRegisteredAsInstalled(config, imagePath, CONFIGURED_DESCRIPTION);
    EXPECT_EQ(processImagePath(queryServiceProcessId(serviceName)), installedExe);
    EXPECT_EQ(fileVersionString(installedExe, "ProductVersion"), PROJECT_VERSION_TEXT);
    EXPECT_TRUE(fileExists(installedBin + "n3n-edge.exe"));
    EXPECT_EQ(installedProducts().size(), 1u);

    EXPECT_EQ(request("disconnect"), "Disconnected");
}

TEST_F(Package, UpgradeStopsTheOldServiceAndItsEdgeAndKeepsTheLog)
{
    install(PREVIOUS_VERSION_TEXT);
    ASSERT_EQ(fileVersionString(installedExe, "ProductVersion"), PREVIOUS_VERSION_TEXT);
    const DWORD oldService = queryServiceProcessId(serviceName);
    const DWORD oldEdge = connectEdge();
    const std::vector<std::string> oldLines = readLines(installedLog);
    ASSERT_FALSE(oldLines.empty());

    install(PROJECT_VERSION_TEXT);

    EXPECT_TRUE(waitUntil([&] { return !processRunning(oldEdge); }));
    EXPECT_TRUE(waitUntil([&] { return !processRunning(oldService); }));
    EXPECT_NE(queryServiceProcessId(serviceName), oldService);
    EXPECT_EQ(fileVersionString(installedExe, "ProductVersion"), PROJECT_VERSION_TEXT);
    EXPECT_EQ(installedProducts().size(), 1u);
    EXPECT_EQ(request("disconnect"), "Disconnected");

    const std::vector<std::string> lines = readLines(installedLog);
    ASSERT_GT(lines.size(), oldLines.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + oldLines.size()), oldLines);
}

TEST_F(Package, UninstallLeavesNoServiceNoProgramsAndNoProcessesButTheLog)
{
    install(PROJECT_VERSION_TEXT);
    const DWORD servicePid = queryServiceProcessId(serviceName);
    const DWORD edgePid = connectEdge();

    const ProcessResult result = msiexec("/x", packagePath(PROJECT_VERSION_TEXT), "uninstall");

    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_FALSE(serviceRegistered(serviceName));
    EXPECT_TRUE(installedProducts().empty());
    EXPECT_FALSE(fileExists(installedExe));
    EXPECT_FALSE(fileExists(installedBin + "n3n-edge.exe"));
    EXPECT_TRUE(waitUntil([&] { return !processRunning(servicePid) && !processRunning(edgePid); }));
    EXPECT_EQ(processesNamed("TralvoVelkarn.exe"), std::vector<DWORD>{});
    EXPECT_EQ(processesNamed("n3n-edge.exe"), std::vector<DWORD>{});
    EXPECT_TRUE(fileExists(installedLog));
}

}  // namespace
