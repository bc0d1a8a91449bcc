#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <msi.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "CaseName.h"
#include "LogEntries.h"
#include "common/ServiceSettings.h"
#include "PackageReadBack.h"
#include "PipeClient.h"
#include "ServiceFixture.h"
#include "ServiceInstaller.h"
#include "SystemReadBack.h"
#include "common/EventLog.h"

using namespace testing_support;
using namespace package_tests;

// The test packages under Wine's msiexec. CTest runs this exe in a Wine prefix
// of its own (VELKARN_WINEPREFIX), so what the packages install never meets
// the other suites' services. Every package holds the stand-in edge.
namespace {

const std::string defaultFolder = "C:\\Program Files\\TralvoVelkarn\\";
// Where the package remembers the folder it went to.
const std::string rememberedFolderKey = "SOFTWARE\\TralvoVelkarn";
const std::string configured = "Service configured.";
// Wine 8 refuses the flag with 87 and keeps no failure actions, while
// answering success for them; Windows keeps both.
const std::string flagRejectedByWine = "Failed to set the service failure actions flag. Error: 87";
const std::string writableWarning = "Others may change what this service runs as LocalSystem: ";

std::string packagePath(const std::string& version)
{
    return testDirectory() + "TralvoVelkarn-test-" + version + "-x64.msi";
}

// A second build of this version's package, with a product code of its own.
std::string rebuiltPackagePath()
{
    return testDirectory() + "rebuilt\\TralvoVelkarn-test-" PROJECT_VERSION_TEXT "-x64.msi";
}

// A folder as msiexec takes it in a property: no trailing backslash, which
// would escape the closing quote.
std::string folderProperty(const std::string& folder)
{
    return "INSTALLDIR=\"" + folder.substr(0, folder.size() - 1) + "\"";
}

// The system's msiexec by its full path, never one found first beside the
// test or in the current directory; with no user interface unless asked.
ProcessResult runMsiexec(const std::string& arguments, const std::string& userInterface = "/qn")
{
    char systemDirectory[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryA(systemDirectory, MAX_PATH);
    const std::string program = std::string(systemDirectory, length) + "\\msiexec.exe";
    return runProgram(program, "msiexec.exe " + arguments + " " + userInterface, "", 240000);
}

// Its own log kept beside the packages.
ProcessResult msiexec(const std::string& action, const std::string& package,
                      const std::string& properties, const std::string& logName,
                      const std::string& userInterface = "/qn")
{
    return runMsiexec(action + " \"" + package + "\" " + properties + " /l*v \"" + testDirectory() +
                          logName + ".msiexec.log\"",
                      userInterface);
}

std::vector<std::string> installedProducts()
{
    return package_tests::installedProducts("TralvoVelkarn");
}

void uninstallEveryProduct()
{
    for (const std::string& product : installedProducts())
        runMsiexec("/x " + product);
}

std::string request(const std::string& message)
{
    PipeClient client;
    std::string reply;
    if (!client.open(defaultPipeName, 20000) || !client.request(message, reply))
        return "<no reply, error " + std::to_string(client.lastError()) + ">";
    return reply;
}

// The messages of a log's entries of one level.
std::vector<std::string> messagesOf(const std::vector<LogEntry>& entries, const std::string& level)
{
    std::vector<std::string> messages;
    for (const LogEntry& entry : entries)
        if (entry.level == level)
            messages.push_back(entry.message);
    return messages;
}

// The warnings that name this account (by its SID) as one who may change `path`.
int warningsNaming(const std::vector<LogEntry>& entries, const std::string& path, const std::string& sid)
{
    int count = 0;
    const std::string prefix = writableWarning + path + " can be changed by ";
    const std::string suffix = "(" + sid + ")";
    for (const std::string& message : messagesOf(entries, "WARN"))
        if (message.rfind(prefix, 0) == 0 && message.size() >= suffix.size() &&
            message.compare(message.size() - suffix.size(), suffix.size(), suffix) == 0)
            ++count;
    return count;
}

class Package : public ::testing::Test {
protected:
    // A run killed by its time-out may have left a product, a service or the
    // remembered folder behind. The default folder's log outlives every
    // uninstall: a case reads only what its own installs added.
    void SetUp() override
    {
        uninstallEveryProduct();
        forceRemoveService(serviceName);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, rememberedFolderKey.c_str());
        // Wine keeps the service's key after the service is gone: no setting
        // of an earlier case may be remembered by this one's installs.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, parametersKeyPath);
        ASSERT_TRUE(installedProducts().empty());
        earlierDefaultLogEntries = readLogEntries(defaultFolder + "Velkarn.log").size();
    }

    void TearDown() override
    {
        uninstallEveryProduct();
        forceRemoveService(serviceName);
        for (const auto& started : startedProcesses)
            endProcess(started.first, started.second);
        EXPECT_FALSE(serviceRegistered(serviceName));
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, parametersKeyPath);
    }

    // Installs the package and waits for its service to serve; the exe is
    // expected in `folder`.
    void install(const std::string& package, const std::string& folder = defaultFolder,
                 const std::string& properties = "", const std::string& userInterface = "/qn")
    {
        const ProcessResult result = msiexec(
            "/i", package, properties, "install-" + std::to_string(++installs), userInterface);
        ASSERT_TRUE(result.started) << result.output;
        ASSERT_EQ(result.exitCode, 0u) << result.output;
        ASSERT_TRUE(waitUntil(serviceRunning));
        ASSERT_TRUE(waitForPipe());
        const DWORD pid = queryServiceProcessId(serviceName);
        ASSERT_EQ(processImagePath(pid), folder + "TralvoVelkarn.exe");
        startedProcesses.emplace_back(pid, folder + "TralvoVelkarn.exe");
    }

    // "connect", and the edge the service now holds.
    EdgeRecord connectEdge(const std::string& folder = defaultFolder)
    {
        EXPECT_EQ(request("connect"), "Connected to main");
        const EdgeRecord edge = readEdgeRecord(folder + "bin\\");
        EXPECT_TRUE(edge.present);
        startedProcesses.emplace_back(edge.pid, folder + "bin\\n3n-edge.exe");
        EXPECT_TRUE(processRunning(edge.pid));
        return edge;
    }

    // The default folder's log as this case added to it.
    std::vector<LogEntry> defaultLog() const
    {
        std::vector<LogEntry> entries = readLogEntries(defaultFolder + "Velkarn.log");
        entries.erase(entries.begin(),
                      entries.begin() + static_cast<std::ptrdiff_t>(std::min(earlierDefaultLogEntries, entries.size())));
        return entries;
    }

    std::vector<std::pair<DWORD, std::string>> startedProcesses;  // pid, exe
    int installs = 0;
    size_t earlierDefaultLogEntries = 0;
};

TEST_F(Package, InstallRegistersWhatInstallRegistersStartsTheServiceAndItServes)
{
    install(packagePath(PROJECT_VERSION_TEXT));
    const std::string installedExe = defaultFolder + "TralvoVelkarn.exe";

    ServiceConfig config;
    ASSERT_TRUE(queryServiceConfig(serviceName, config));
    // Windows Installer registers the key file's path in double quotes, as
    // --install does; Wine 8's msiexec writes it without them.
    const std::string imagePath = runningUnderWine() ? installedExe : "\"" + installedExe + "\"";
    expectRegisteredAsInstalled(config, imagePath, CONFIGURED_DESCRIPTION);
    EXPECT_EQ(fileVersionString(installedExe, "ProductVersion"), PROJECT_VERSION_TEXT);
    EXPECT_TRUE(fileExists(defaultFolder + "bin\\n3n-edge.exe"));
    EXPECT_EQ(installedProducts().size(), 1u);

    // The event source as --install registers it.
    const std::string sourceKey = eventSourceKeyPath(serviceName);
    const RegistryValue messageFile = readMachineValue(sourceKey, "EventMessageFile");
    EXPECT_EQ(messageFile.type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(messageFile.text, installedExe);
    EXPECT_EQ(readMachineValue(sourceKey, "TypesSupported").number, eventSourceTypes);

    // The failure actions, set by the package's run of the installed exe in
    // its configuring role before the service started: its lines come first.
    const std::vector<LogEntry> log = defaultLog();
    std::vector<LogEntry> configuring = {info(configured)};
    if (runningUnderWine())
        configuring.insert(configuring.begin(), warn(flagRejectedByWine));
    ASSERT_GE(log.size(), configuring.size());
    EXPECT_EQ(std::vector<LogEntry>(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(configuring.size())),
              configuring);
    FailureActions failureActions;
    if (runningUnderWine()) {
        EXPECT_FALSE(queryFailureActions(serviceName, failureActions)) << "Wine kept failure actions";
    } else {
        ASSERT_TRUE(queryFailureActions(serviceName, failureActions));
        std::array<SC_ACTION, 3> expectedActions = {};
        const SERVICE_FAILURE_ACTIONSA expected = Velkarn::serviceFailureActions(expectedActions);
        EXPECT_EQ(failureActions.resetPeriodSeconds, expected.dwResetPeriod);
        ASSERT_EQ(failureActions.actions.size(), expectedActions.size());
        for (size_t i = 0; i < expectedActions.size(); ++i) {
            EXPECT_EQ(failureActions.actions[i].Type, expectedActions[i].Type);
            EXPECT_EQ(failureActions.actions[i].Delay, expectedActions[i].Delay);
        }
        EXPECT_TRUE(failureActions.onNonCrashFailures);
    }
    // No supernode given, none set: the service keeps its built-in one.
    EXPECT_FALSE(readMachineValue(parametersKeyPath, supernodeValueName).present);
    // No timestamps asked for: every line as it always was.
    EXPECT_FALSE(
        readMachineValue(parametersKeyPath, logTimestampsValueName).present);
    for (const LogEntry& entry : log)
        EXPECT_EQ(entry.timestamp, "") << entry.message;
    // Under Program Files, Everyone may not change what runs.
    EXPECT_EQ(warningsNaming(log, defaultFolder.substr(0, defaultFolder.size() - 1), "S-1-1-0"), 0);

    const ProgramsEntry entry = programsEntry(installedProducts().at(0));
    EXPECT_EQ(entry.publisher, PUBLISHER_TEXT);
    EXPECT_EQ(entry.installLocation, defaultFolder);
    EXPECT_TRUE(fileExists(entry.iconPath)) << entry.iconPath;
    EXPECT_EQ(entry.noModify.number, 1u);
    EXPECT_EQ(entry.helpLink, HELP_LINK_TEXT);
    EXPECT_EQ(entry.aboutLink, ABOUT_LINK_TEXT);

    EXPECT_EQ(request("disconnect"), "Disconnected");
}

TEST_F(Package, UpgradeStopsTheOldServiceAndItsEdgeAndKeepsTheLog)
{
    install(packagePath(PREVIOUS_VERSION_TEXT));
    const std::string installedExe = defaultFolder + "TralvoVelkarn.exe";
    const std::string installedLog = defaultFolder + "Velkarn.log";
    ASSERT_EQ(fileVersionString(installedExe, "ProductVersion"), PREVIOUS_VERSION_TEXT);
    // A package built without links shows none.
    ASSERT_EQ(installedProducts().size(), 1u);
    EXPECT_EQ(programsEntry(installedProducts()[0]).helpLink, "");
    EXPECT_EQ(programsEntry(installedProducts()[0]).aboutLink, "");
    const DWORD oldService = queryServiceProcessId(serviceName);
    // The old edge takes its time to end, and the old service to stop with it:
    // the upgrade must wait for both before it replaces their files, or it
    // leaves the old files in place for a reboot (3010).
    setEdgeMode(defaultFolder + "bin\\", "linger-ms=2000\n");
    const DWORD oldEdge = connectEdge().pid;
    setEdgeMode(defaultFolder + "bin\\", "");
    const std::vector<std::string> oldLines = readLines(installedLog);
    ASSERT_FALSE(oldLines.empty());

    install(packagePath(PROJECT_VERSION_TEXT));

    EXPECT_TRUE(waitUntil([&] { return !processRunning(oldEdge); }));
    EXPECT_TRUE(waitUntil([&] { return !processRunning(oldService); }));
    EXPECT_NE(queryServiceProcessId(serviceName), oldService);
    EXPECT_EQ(fileVersionString(installedExe, "ProductVersion"), PROJECT_VERSION_TEXT);
    EXPECT_EQ(installedProducts().size(), 1u);
    // The next upgrade finds it. Wine's removal of the old product deletes the
    // whole upgrade code's registration, the new product's with it.
    if (!runningUnderWine()) {
        EXPECT_EQ(relatedProducts(UPGRADE_CODE), installedProducts());
    }
    EXPECT_EQ(request("disconnect"), "Disconnected");

    const std::vector<std::string> lines = readLines(installedLog);
    ASSERT_GT(lines.size(), oldLines.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + oldLines.size()), oldLines);
}

// INSTALLDIR and SUPERNODE given once, to the first install; the upgrade names
// neither. With a user interface (/qr), the folders are costed before the
// installation script: the remembered folder must be in place by then.
class ChosenFolderUpgrade : public Package, public ::testing::WithParamInterface<const char*> {};

TEST_P(ChosenFolderUpgrade, StaysInTheChosenFolderWithTheChosenSupernode)
{
    const TempFolder chosen("package folder");
    const std::string supernode = "sn.example.net:4433";
    install(packagePath(PREVIOUS_VERSION_TEXT), chosen.path(),
            folderProperty(chosen.path()) + " SUPERNODE=" + supernode);

    install(packagePath(PROJECT_VERSION_TEXT), chosen.path(), "", GetParam());

    EXPECT_EQ(fileVersionString(chosen.path() + "TralvoVelkarn.exe", "ProductVersion"), PROJECT_VERSION_TEXT);
    EXPECT_FALSE(fileExists(defaultFolder + "TralvoVelkarn.exe"));
    ASSERT_EQ(installedProducts().size(), 1u);
    EXPECT_EQ(programsEntry(installedProducts()[0]).installLocation, chosen.path());
    EXPECT_EQ(readMachineValue(eventSourceKeyPath(serviceName), "EventMessageFile").text,
              chosen.path() + "TralvoVelkarn.exe");
    // Stored again by the upgrade's configuring run.
    EXPECT_EQ(countEntries(readLogEntries(chosen.path() + "Velkarn.log"), "Supernode setting stored: " + supernode),
              2);
    EXPECT_EQ(readMachineValue(parametersKeyPath, supernodeValueName).text, supernode);

    // The service starts the edge against it.
    const EdgeRecord edge = connectEdge(chosen.path());
    ASSERT_EQ(edge.arguments.size(), 7u);
    EXPECT_EQ(edge.arguments[5], "-l");
    EXPECT_EQ(edge.arguments[6], supernode);
    EXPECT_EQ(request("disconnect"), "Disconnected");
}

INSTANTIATE_TEST_SUITE_P(UserInterface, ChosenFolderUpgrade, ::testing::Values("/qn", "/qr"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "/qr" ? "Reduced" : "None";
                         });

TEST_F(Package, RebuildOfTheSameVersionReplacesTheInstalledOne)
{
    install(packagePath(PROJECT_VERSION_TEXT));
    const std::vector<std::string> first = installedProducts();
    ASSERT_EQ(first.size(), 1u);
    const DWORD firstService = queryServiceProcessId(serviceName);

    install(rebuiltPackagePath());

    const std::vector<std::string> second = installedProducts();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]) << "the rebuild has a product code of its own";
    EXPECT_EQ(productProperty(second[0], INSTALLPROPERTY_VERSIONSTRING), PROJECT_VERSION_TEXT);
    EXPECT_TRUE(waitUntil([&] { return !processRunning(firstService); }));
    EXPECT_EQ(request("status"), "Disconnected");
}

// Everyone may change the chosen folder: the service warns at its start (in its
// log, read here, and in an event). The installation goes ahead.
TEST_F(Package, ServiceWarnsAtItsStartWhenInstalledIntoAFolderOthersMayChange)
{
    const TempFolder open("package open folder");
    const UniqueLocalMemory<PSECURITY_DESCRIPTOR> descriptor =
        descriptorFromSddl("D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;WD)");
    ASSERT_TRUE(descriptor) << GetLastError();
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted));
    const std::string folder = open.path().substr(0, open.path().size() - 1);
    ASSERT_EQ(SetNamedSecurityInfoA(const_cast<LPSTR>(folder.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));

    install(packagePath(PROJECT_VERSION_TEXT), open.path(), folderProperty(open.path()));

    EXPECT_EQ(warningsNaming(readLogEntries(open.path() + "Velkarn.log"), folder, "S-1-1-0"), 1);
}

// A choice the configuring run refuses rolls the first installation back.
struct RefusedInstallCase {
    std::string name;
    std::string properties;
    std::string refused;  // the configuring run's ERROR line
};

void PrintTo(const RefusedInstallCase& c, std::ostream* out)
{
    *out << c.name;
}

class RefusedInstall : public Package, public ::testing::WithParamInterface<RefusedInstallCase> {};

TEST_P(RefusedInstall, FailsTheInstallAndLeavesNothingInstalled)
{
    const RefusedInstallCase& c = GetParam();
    const ProcessResult result =
        msiexec("/i", packagePath(PROJECT_VERSION_TEXT), c.properties, "refused-" + c.name);

    ASSERT_TRUE(result.started) << result.output;
    // The rollback's code: 1603 on Windows, 1627 from Wine's msiexec.
    EXPECT_EQ(result.exitCode, runningUnderWine() ? 1627u : 1603u) << result.output;
    EXPECT_TRUE(installedProducts().empty());
    EXPECT_FALSE(serviceRegistered(serviceName));
    EXPECT_FALSE(fileExists(defaultFolder + "TralvoVelkarn.exe"));
    EXPECT_FALSE(machineKeyExists(eventSourceKeyPath(serviceName)));
    // Refused before the folder was made: the settings check has no log of
    // its own to write to. An earlier case's log in the folder gets the line.
    const std::vector<LogEntry> log = defaultLog();
    if (!log.empty()) {
        EXPECT_EQ(log.back(), error(c.refused));
    }
    // Wine's msiexec shows the check's console; Windows Installer does not.
    if (runningUnderWine()) {
        EXPECT_NE(result.output.find(c.refused), std::string::npos) << result.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, RefusedInstall,
    ::testing::Values(
        RefusedInstallCase{"MalformedSupernode", "SUPERNODE=\"sn.example.net -l evil:1\"",
                           "The supernode \"sn.example.net -l evil:1\" is not a host name with an "
                           "optional port 1-65535; the service was not configured"},
        RefusedInstallCase{"TimestampsNeitherZeroNorOne", "LOGTIMESTAMPS=yes",
                           "The log timestamps choice \"yes\" is not 0 or 1; the service was not "
                           "configured"}),
    CaseName());

// An upgrade whose settings the new version refuses fails before it changes
// anything: what was installed before is what is installed afterwards, its
// service never stopped.
struct FailedUpgradeCase {
    std::string name;
    std::string properties;  // on the upgrade's command line
    const char* setting;     // the Supernode value an administrator set by hand before, or nullptr
    std::string refused;     // the configuring run's ERROR line
};

void PrintTo(const FailedUpgradeCase& c, std::ostream* out)
{
    *out << c.name;
}

class FailedUpgrade : public Package, public ::testing::WithParamInterface<FailedUpgradeCase> {};

TEST_P(FailedUpgrade, KeepsTheOldVersionInstalledAndRunning)
{
    const FailedUpgradeCase& c = GetParam();
    install(packagePath(PREVIOUS_VERSION_TEXT));
    const std::string installedExe = defaultFolder + "TralvoVelkarn.exe";
    const std::vector<std::string> oldProducts = installedProducts();
    ASSERT_EQ(oldProducts.size(), 1u);
    const DWORD oldServicePid = queryServiceProcessId(serviceName);
    if (c.setting != nullptr) {
        ASSERT_EQ(RegSetKeyValueA(HKEY_LOCAL_MACHINE, parametersKeyPath,
                                  supernodeValueName, REG_SZ, c.setting,
                                  static_cast<DWORD>(std::string(c.setting).size() + 1)),
                  ERROR_SUCCESS);
    }

    const ProcessResult result =
        msiexec("/i", packagePath(PROJECT_VERSION_TEXT), c.properties, "failed-" + c.name);

    ASSERT_TRUE(result.started) << result.output;
    // The rollback's code: 1603 on Windows, 1627 from Wine's msiexec.
    EXPECT_EQ(result.exitCode, runningUnderWine() ? 1627u : 1603u) << result.output;
    EXPECT_GE(countEntries(defaultLog(), c.refused), 1);
    EXPECT_EQ(installedProducts(), oldProducts);
    EXPECT_EQ(productProperty(oldProducts[0], INSTALLPROPERTY_VERSIONSTRING),
              PREVIOUS_VERSION_TEXT);
    EXPECT_EQ(fileVersionString(installedExe, "ProductVersion"), PREVIOUS_VERSION_TEXT);
    EXPECT_TRUE(fileExists(defaultFolder + "bin\\n3n-edge.exe"));
    EXPECT_TRUE(machineKeyExists(eventSourceKeyPath(serviceName)));
    EXPECT_EQ(readMachineValue(rememberedFolderKey, "InstallDir").text, defaultFolder);
    EXPECT_TRUE(serviceRunning());
    EXPECT_EQ(queryServiceProcessId(serviceName), oldServicePid);
    EXPECT_TRUE(processRunning(oldServicePid));
    EXPECT_EQ(request("status"), "Disconnected");
}

INSTANTIATE_TEST_SUITE_P(
    Refused, FailedUpgrade,
    ::testing::Values(
        FailedUpgradeCase{
            "MalformedSupernode", "SUPERNODE=\"sn.example.net -l evil:1\"", nullptr,
            "The supernode \"sn.example.net -l evil:1\" is not a host name with an optional port "
            "1-65535; the service was not configured"},
        FailedUpgradeCase{
            "RefusedSetting", "", "sn.example.net:0",
            "The supernode \"sn.example.net:0\" is not a host name with an optional port 1-65535; "
            "the service was not configured"}),
    CaseName());

// LOGTIMESTAMPS=1 is stored, gives the service's lines their time from its
// start, and is kept by an upgrade that does not name it.
TEST_F(Package, LogTimestampsAreStoredTimeTheServicesLinesAndAreRemembered)
{
    install(packagePath(PREVIOUS_VERSION_TEXT), defaultFolder, "LOGTIMESTAMPS=1");
    install(packagePath(PROJECT_VERSION_TEXT));

    const RegistryValue setting =
        readMachineValue(parametersKeyPath, logTimestampsValueName);
    EXPECT_EQ(setting.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(setting.number, 1u);
    const std::vector<LogEntry> log = defaultLog();
    EXPECT_EQ(countEntries(log, "LogTimestamps setting stored: 1"), 2);
    // The first configuring run started before the setting was there; every
    // run after it, the services' and the upgrade's, read it at its start.
    const int firstConfigured = findEntry(log, configured);
    ASSERT_GE(firstConfigured, 0);
    EXPECT_EQ(log[static_cast<size_t>(firstConfigured)].timestamp, "");
    ASSERT_GT(log.size(), static_cast<size_t>(firstConfigured) + 1);
    for (size_t i = static_cast<size_t>(firstConfigured) + 1; i < log.size(); ++i)
        EXPECT_NE(log[i].timestamp, "") << log[i].message;
    EXPECT_EQ(request("status"), "Disconnected");
}

// The role the package runs opens the registration the package made; with none
// there, it registers nothing of its own.
TEST_F(Package, ConfiguringRoleWithoutARegistrationFailsAndRegistersNothing)
{
    const ProcessResult result = runProcess("\"" + testDirectory() + "TralvoVelkarn.exe\" --configure sn.example.net");

    ASSERT_TRUE(result.started) << result.output;
    EXPECT_EQ(result.exitCode, 1u) << result.output;
    EXPECT_NE(result.output.find("Failed to open service. Error: 1060"), std::string::npos) << result.output;
    EXPECT_FALSE(serviceRegistered(serviceName));
    EXPECT_FALSE(machineKeyExists(parametersKeyPath));
}

// The role the package runs before it changes anything: the configuring
// role's checks, and nothing else. Its refusal goes to the log in the folder
// it is given.
TEST_F(Package, SettingsCheckRefusesWhatConfiguringRefusesAndChangesNothing)
{
    const std::string logFolder = testDirectory() + "settings check\\";
    CreateDirectoryA(logFolder.c_str(), nullptr);
    DeleteFileA((logFolder + "Velkarn.log").c_str());
    const std::string check = "\"" + testDirectory() + "TralvoVelkarn.exe\" --check-settings ";
    const std::string logArgument = " \"" + logFolder + "\\\"";
    const std::string malformed =
        "The supernode \"sn.example.net:0\" is not a host name with an optional port 1-65535; the "
        "service was not configured";
    const std::string neither = "The log timestamps choice \"2\" is not 0 or 1; the service was not configured";

    const ProcessResult accepted = runProcess(check + "sn.example.net:7777 1" + logArgument);
    const ProcessResult acceptedEmpty = runProcess(check + "\"\" \"\"" + logArgument);
    const ProcessResult refusedSupernode = runProcess(check + "sn.example.net:0 1" + logArgument);
    const ProcessResult refusedTimestamps = runProcess(check + "sn.example.net 2" + logArgument);

    EXPECT_EQ(accepted.exitCode, 0u) << accepted.output;
    EXPECT_EQ(acceptedEmpty.exitCode, 0u) << acceptedEmpty.output;
    EXPECT_EQ(refusedSupernode.exitCode, 1u) << refusedSupernode.output;
    EXPECT_NE(refusedSupernode.output.find(malformed), std::string::npos) << refusedSupernode.output;
    EXPECT_EQ(refusedTimestamps.exitCode, 1u) << refusedTimestamps.output;
    EXPECT_NE(refusedTimestamps.output.find(neither), std::string::npos) << refusedTimestamps.output;
    EXPECT_EQ(readLogEntries(logFolder + "Velkarn.log"),
              (std::vector<LogEntry>{error(malformed), error(neither)}));
    EXPECT_FALSE(serviceRegistered(serviceName));
    EXPECT_FALSE(machineKeyExists(parametersKeyPath));
}

TEST_F(Package, UninstallLeavesNoServiceNoProgramsNoRegistrationsAndNoProcessesButTheLog)
{
    install(packagePath(PROJECT_VERSION_TEXT));
    const DWORD servicePid = queryServiceProcessId(serviceName);
    const DWORD edgePid = connectEdge().pid;
    ASSERT_TRUE(machineKeyExists(eventSourceKeyPath(serviceName)));
    ASSERT_TRUE(machineKeyExists(rememberedFolderKey));

    const ProcessResult result = msiexec("/x", packagePath(PROJECT_VERSION_TEXT), "", "uninstall");

    ASSERT_TRUE(result.started) << result.output;
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_FALSE(serviceRegistered(serviceName));
    EXPECT_TRUE(installedProducts().empty());
    EXPECT_FALSE(fileExists(defaultFolder + "TralvoVelkarn.exe"));
    EXPECT_FALSE(fileExists(defaultFolder + "bin\\n3n-edge.exe"));
    EXPECT_FALSE(machineKeyExists(eventSourceKeyPath(serviceName)));
    EXPECT_FALSE(machineKeyExists(rememberedFolderKey));
    EXPECT_TRUE(waitUntil([&] { return !processRunning(servicePid) && !processRunning(edgePid); }));
    EXPECT_EQ(processesNamed("TralvoVelkarn.exe"), std::vector<DWORD>{});
    EXPECT_EQ(processesNamed("n3n-edge.exe"), std::vector<DWORD>{});
    EXPECT_TRUE(fileExists(defaultFolder + "Velkarn.log"));
}

}  // namespace
