// Edge control in process: N3NHelper's program directory is this test exe's
// folder, so the edge it starts is <test folder>\bin\n3n-edge.exe (the stand-in,
// which records how it was started) and its log is <test folder>\Velkarn.log.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CaseName.h"
#include "DescriptorParts.h"
#include "LogEntries.h"
#include "RivalManagementApi.h"
#include "SystemReadBack.h"
#include "TestSupport.h"
#include "common/StopSignal.h"
#include "n3n/EdgeConnection.h"
#include "n3n/ManagementApi.h"
#include "n3n/ManagementPort.h"
#include "n3n/Supernode.h"

namespace {

using namespace testing_support;

const char* const waitingLine = "Waiting 2s for N3N to be ready";
// Without the Supernode setting (this prefix has no service registration) the
// build's default is used, and named.
const LogEntry supernodeEntry =
    info("Starting the edge against supernode " CONFIGURED_SUPERNODE_HOST ":27335 (built-in default)");
const char* const connectingLine = "Connecting to N3N Network!";
const char* const disconnectedLine = "Disconnect complete";
const char* const locateFailedLine = "Failed to locate n3n-edge.exe. Aborting...";
const char* const openMappingFailedLine = "OpenFileMapping failed! Error: 2";
const char* const abandonedEdgeLine = "Ended the edge process that provided no keep-running word";
const char* const endedDuringStartPrefix = "The edge ended during its start with exit code ";
const char* const nulCommunityLine = "Failed to start edge: community contains a NUL byte";
const char* const createProcessFailedPrefix = "CreateProcess failed: ";
const char* const sectionOwnerForeignPrefix =
    "Keep-running section refused: its owner is neither LocalSystem nor Administrators: ";
const char* const sectionPageUnusableLine =
    "Keep-running section refused: its keep-running word is not on a committed, writable page";

// The value after "<key> " on the stand-in's record line for key, or "" when absent.
std::string recordedValue(const std::string& binDirectory, const std::string& key)
{
    for (const std::string& line : readLines(binDirectory + "n3n-edge.record"))
        if (line.rfind(key + " ", 0) == 0)
            return line.substr(key.size() + 1);
    return std::string();
}

class EdgeControl : public ::testing::Test {
protected:
    const std::string directory = testDirectory();
    const std::string binDirectory = directory + "bin\\";
    const std::string edgePath = binDirectory + "n3n-edge.exe";
    const std::string logPath = directory + "Velkarn.log";

    void SetUp() override
    {
        ASSERT_TRUE(stop.create()) << GetLastError();
        restoreEdgeProgram();
        removeFile(binDirectory + "n3n-edge.record");
        removeFile(logPath);
        ASSERT_FALSE(control.isConnected());
    }

    void TearDown() override
    {
        control.disconnect();
        const EdgeRecord last = readEdgeRecord(binDirectory);
        if (last.present)
            startedEdges.push_back(last.pid);
        for (DWORD pid : startedEdges)
            endProcess(pid, edgePath);
        restoreEdgeProgram();
    }

    void restoreEdgeProgram()
    {
        std::error_code error;
        if (std::filesystem::is_directory(edgePath, error))
            std::filesystem::remove_all(edgePath, error);
        removeFile(binDirectory + "moved-n3n-edge.exe");
        copyFileOrFail(directory + "n3n-edge.exe", edgePath);
        setEdgeMode("");
    }

    void setEdgeMode(const std::string& modeLines) { testing_support::setEdgeMode(binDirectory, modeLines); }

    // The stand-in's record of its latest start; its pid is ended after the test.
    EdgeRecord startedEdge()
    {
        const EdgeRecord record = readEdgeRecord(binDirectory);
        if (record.present)
            startedEdges.push_back(record.pid);
        return record;
    }

    std::vector<LogEntry> logEntries() const { return readLogEntries(logPath); }

    // The calls the stand-in's management API got, in order, without "api ".
    std::vector<std::string> apiCalls() const
    {
        std::vector<std::string> calls;
        for (const std::string& line : readLines(binDirectory + "n3n-edge.record"))
            if (line.rfind("api ", 0) == 0)
                calls.push_back(line.substr(4));
        return calls;
    }

    std::vector<std::string> expectedArguments(const std::string& community) const
    {
        return expectedEdgeArguments(edgePath, community, CONFIGURED_SUPERNODE_HOST);
    }

    std::vector<DWORD> startedEdges;
    StopSignal stop;
    N3NHelper::EdgeConnection control{stop};
};

// ---------------------------------------------------------------------------
// The edge receives the community as exactly one argument, whatever it holds.

struct CommunityCase {
    const char* name;
    std::string community;
    bool viaConnectMain;
};

class EdgeCommunity : public EdgeControl, public ::testing::WithParamInterface<CommunityCase> {};

TEST_P(EdgeCommunity, EdgeGetsTheCommunityAsOneArgumentAndDisconnectEndsIt)
{
    const CommunityCase& c = GetParam();
    const bool connected = c.viaConnectMain ? control.connectMain() : control.connect(c.community);
    ASSERT_TRUE(connected) << "last error " << GetLastError();
    EXPECT_TRUE(control.isConnected());

    const EdgeRecord edge = startedEdge();
    ASSERT_TRUE(edge.present);
    EXPECT_EQ(edge.arguments, expectedArguments(c.community));
    EXPECT_TRUE(processRunning(edge.pid));

    control.disconnect();
    EXPECT_FALSE(control.isConnected());
    EXPECT_FALSE(processRunning(edge.pid));
    EXPECT_TRUE(readEdgeRecord(binDirectory).ended);
    EXPECT_EQ(logEntries(),
              (std::vector<LogEntry>{supernodeEntry, info(waitingLine), info(connectingLine), info(disconnectedLine)}));
}

INSTANTIATE_TEST_SUITE_P(
    Communities, EdgeCommunity,
    ::testing::Values(CommunityCase{"MainViaConnectMain", "main", true},
                      CommunityCase{"Plain", "gamers", false},
                      CommunityCase{"Spaces", "my  lan party", false},
                      CommunityCase{"Quotes", "say \"hi\" \"", false},
                      CommunityCase{"BackslashesBeforeQuote", "a\\\\\"b\\\"c", false},
                      CommunityCase{"BackslashesAtEnd", "ends in \\\\", false},
                      CommunityCase{"BackslashesInside", "a\\\\b\\c", false},
                      CommunityCase{"LeadingHyphen", "-l evil", false},
                      CommunityCase{"LineFeedAndTab", "one\ntwo\tthree", false},
                      CommunityCase{"Empty", "", false}),
    testing_support::CaseName());

TEST_F(EdgeControl, DisconnectReturnsOnlyAfterTheEdgeHasEnded)
{
    // The edge keeps running for a while after it reads the stop value.
    setEdgeMode("linger-ms=1500\n");
    ASSERT_TRUE(control.connect("lingering"));
    const EdgeRecord edge = startedEdge();
    ASSERT_TRUE(edge.present);

    control.disconnect();
    EXPECT_FALSE(processRunning(edge.pid));
    EXPECT_TRUE(readEdgeRecord(binDirectory).ended);
    EXPECT_FALSE(control.isConnected());
}

// ---------------------------------------------------------------------------
// Failed starts: nothing held afterwards, the reason in the last error.

// Starts refused before any process exists: a missing program, or a community
// that cannot travel on a command line.
struct RefusedStartCase {
    const char* name;
    std::string community;
    bool removeProgram;
    const char* errorLine;
    DWORD lastError;
};

class EdgeRefusedStart : public EdgeControl, public ::testing::WithParamInterface<RefusedStartCase> {};

TEST_P(EdgeRefusedStart, NothingIsStartedOrHeld)
{
    const RefusedStartCase& c = GetParam();
    if (c.removeProgram)
        removeFile(edgePath);
    const bool connected = control.connect(c.community);
    const DWORD lastError = GetLastError();

    EXPECT_FALSE(connected);
    EXPECT_EQ(lastError, c.lastError);
    EXPECT_EQ(logEntries(), std::vector<LogEntry>{error(c.errorLine)});
    EXPECT_FALSE(readEdgeRecord(binDirectory).present);
    EXPECT_FALSE(control.isConnected());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, EdgeRefusedStart,
    ::testing::Values(RefusedStartCase{"ProgramMissing", "main", true, locateFailedLine, ERROR_FILE_NOT_FOUND},
                      RefusedStartCase{"NulByteInCommunity", std::string("before\0after", 12), false,
                                       nulCommunityLine, ERROR_INVALID_PARAMETER}),
    testing_support::CaseName());

TEST_F(EdgeControl, FolderInPlaceOfTheProgramFailsToStartWithTheLoggedCode)
{
    removeFile(edgePath);
    ASSERT_TRUE(CreateDirectoryA(edgePath.c_str(), nullptr));
    const std::string community = "main";
    const bool connected = control.connect(community);
    const DWORD lastError = GetLastError();

    EXPECT_FALSE(connected);
    // The caller reports the failed call's own code, the one the log names.
    EXPECT_NE(lastError, 0u);
    EXPECT_EQ(logEntries(), (std::vector<LogEntry>{supernodeEntry,
                                                   error(createProcessFailedPrefix + std::to_string(lastError))}));
    EXPECT_FALSE(readEdgeRecord(binDirectory).present);
    EXPECT_FALSE(control.isConnected());
}

TEST_F(EdgeControl, EdgeThatNeverCreatesTheSectionIsEndedAndTheConnectFails)
{
    setEdgeMode("no-section\n");
    const bool connected = control.connect("main");
    const DWORD lastError = GetLastError();

    EXPECT_FALSE(connected);
    EXPECT_EQ(lastError, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(logEntries(), (std::vector<LogEntry>{supernodeEntry, info(waitingLine), info(connectingLine),
                                                   error(openMappingFailedLine),
                                                   info(abandonedEdgeLine)}));
    EXPECT_FALSE(control.isConnected());
    const EdgeRecord edge = startedEdge();
    ASSERT_TRUE(edge.present);
    // Nothing holds a started edge that shared no keep-running word: it is ended.
    EXPECT_FALSE(processRunning(edge.pid));
}

// An edge that ends during its start fails the connect at once, naming its
// exit code (in hex too, where it is an exception's); the service ended nothing.
struct EndedDuringStartCase {
    const char* name;
    const char* mode;
    const char* exitCodeText;
};

class EdgeEndedDuringStart : public EdgeControl, public ::testing::WithParamInterface<EndedDuringStartCase> {};

// The connect must not wait out its 2 s start wait for an edge that has ended.
// Measured from the edge's own start, so that a slow process start on a loaded
// machine does not count, and bounded well below the wait it cuts short.
TEST_P(EdgeEndedDuringStart, ConnectFailsWellBeforeTheStartWaitEndsNamingTheExitCode)
{
    setEdgeMode(GetParam().mode);
    const bool connected = control.connect("main");
    const DWORD lastError = GetLastError();
    const ULONGLONG returned = GetTickCount64();

    EXPECT_FALSE(connected);
    EXPECT_EQ(lastError, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
    const EdgeRecord edge = startedEdge();
    ASSERT_NE(edge.startTick, 0u);
    EXPECT_LT(returned - edge.startTick, N3NHelper::edgeStartupWaitMs * 3 / 4);
    EXPECT_EQ(logEntries(), (std::vector<LogEntry>{supernodeEntry, info(waitingLine),
                                                   error(std::string(endedDuringStartPrefix) +
                                                         GetParam().exitCodeText)}));
    EXPECT_EQ(control.report().lastFailure.reason,
              std::string(endedDuringStartPrefix) + GetParam().exitCodeText);
    EXPECT_FALSE(control.isConnected());
    EXPECT_TRUE(edge.present);
}

INSTANTIATE_TEST_SUITE_P(
    ExitCodes, EdgeEndedDuringStart,
    ::testing::Values(EndedDuringStartCase{"Zero", "exit-at-once\n", "0"},
                      EndedDuringStartCase{"Chosen", "exit-at-once\nexit-code=7\n", "7"},
                      EndedDuringStartCase{"Exception", "crash-after-ms=50\nexit-code=0xC0000005\n",
                                           "3221225477 (0xC0000005)"}),
    testing_support::CaseName());

// An edge that ends while its readiness is probed is not held, whoever
// answered the probe on its port: here a listener of the test's own, which
// ends the edge and only then answers. The connect fails like any start the
// edge did not survive, naming its exit code.
TEST_F(EdgeControl, EdgeThatEndsDuringTheProbeFailsTheConnectThoughTheProbeWasAnswered)
{
    ASSERT_TRUE(N3NHelper::startWinsock()) << GetLastError();
    if (N3NHelper::systemReportsListenerOwners())
        GTEST_SKIP() << "this system names a listener's owner: the service refuses the test's listener "
                        "before it asks it anything";
    const UINT edgeExitCode = 9;
    RivalManagementApi rival(directory, [&] {
        EdgeRecord edge;
        ASSERT_TRUE(waitUntil([&] { return (edge = readEdgeRecord(binDirectory)).present; }));
        startedEdges.push_back(edge.pid);
        const UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, edge.pid));
        ASSERT_TRUE(process) << GetLastError();
        ASSERT_TRUE(TerminateProcess(process.get(), edgeExitCode)) << GetLastError();
        ASSERT_EQ(WaitForSingleObject(process.get(), 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    });

    const bool connected = control.connect("main");
    const DWORD lastError = GetLastError();

    ASSERT_GE(rival.requestsAnswered(), 2) << "the probe never reached the test's listener";
    EXPECT_FALSE(connected);
    EXPECT_EQ(lastError, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
    EXPECT_FALSE(control.isConnected());
    const std::string endedLine = endedDuringStartPrefix + std::to_string(edgeExitCode);
    const std::vector<LogEntry> log = logEntries();
    EXPECT_EQ(countEntries(log, endedLine), 1);
    EXPECT_EQ(findEntry(log, connectingLine), -1);
    EXPECT_EQ(control.report().lastFailure.reason, endedLine);
}

// A section made by someone else can look right and still fault or wedge the
// stop: one owned by another account (which could keep setting the word), or
// one reserved and never committed (the stop's write would fault). Each is
// refused like a missing section, and the edge that was started is ended.
struct RefusedSectionCase {
    const char* name;
    const char* mode;
    std::string errorLine;
};

class EdgeRefusedSection : public EdgeControl, public ::testing::WithParamInterface<RefusedSectionCase> {};

TEST_P(EdgeRefusedSection, ConnectFailsWithAccessDeniedAndEndsTheEdge)
{
    const RefusedSectionCase& c = GetParam();
    setEdgeMode(c.mode);
    const bool connected = control.connect("main");
    const DWORD lastError = GetLastError();

    EXPECT_FALSE(connected);
    EXPECT_EQ(lastError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(logEntries(),
              (std::vector<LogEntry>{supernodeEntry, info(waitingLine), info(connectingLine),
                                     error(c.errorLine), info(abandonedEdgeLine)}));
    EXPECT_FALSE(control.isConnected());
    const EdgeRecord edge = startedEdge();
    ASSERT_TRUE(edge.present);
    EXPECT_FALSE(processRunning(edge.pid));
    // Nothing of the refused section stays open here: the next edge creates its own.
    setEdgeMode("");
    EXPECT_TRUE(control.connect("main")) << GetLastError();
    startedEdge();
}

INSTANTIATE_TEST_SUITE_P(
    Sections, EdgeRefusedSection,
    ::testing::Values(RefusedSectionCase{"ReservedNeverCommitted", "reserve-section\n", sectionPageUnusableLine},
                      // Wine keeps the owner a process names (every process
                      // shares one token there, so it is not checked).
                      RefusedSectionCase{"OwnedByLocalService", "section-owner=LS\n",
                                         std::string(sectionOwnerForeignPrefix) + "S-1-5-19"}),
    testing_support::CaseName());

// How the edge is started: detached without a console, inheriting none of this
// process's handles but the one its output goes to (standard output and error;
// no standard input), in this process's current directory.
TEST_F(EdgeControl, EdgeStartsDetachedInheritingOnlyItsOutputInTheCallersDirectory)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    const UniqueHandle probe(CreateEventA(&inheritable, TRUE, FALSE, nullptr));
    ASSERT_TRUE(probe) << GetLastError();
    char ownDirectory[MAX_PATH] = {};
    ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, ownDirectory), 0u);
    // A current directory that is neither the test's nor the edge's folder.
    const std::string startDirectory = "C:\\windows";
    ASSERT_TRUE(SetCurrentDirectoryA(startDirectory.c_str())) << GetLastError();
    setEdgeMode("probe-event=" + std::to_string(reinterpret_cast<ULONG_PTR>(probe.get())) + "\n");

    const bool connected = control.connect("main");
    SetCurrentDirectoryA(ownDirectory);
    const bool probeSignalled = WaitForSingleObject(probe.get(), 0) == WAIT_OBJECT_0;
    ASSERT_TRUE(connected) << GetLastError();
    ASSERT_TRUE(startedEdge().present);

    EXPECT_EQ(recordedValue(binDirectory, "console"), "0");
    std::istringstream handles(recordedValue(binDirectory, "std-handles"));
    std::string input, output, error;
    handles >> input >> output >> error;
    EXPECT_EQ(input, "0");
    EXPECT_NE(output, "0");
    EXPECT_EQ(error, output);
    EXPECT_EQ(recordedValue(binDirectory, "probe-event"), "not-set");
    EXPECT_FALSE(probeSignalled);
    EXPECT_EQ(recordedValue(binDirectory, "cwd"), startDirectory);
}

// ---------------------------------------------------------------------------
// The edge's output reaches the log line by line, up to its budget; the rest is
// counted, not lost silently.

TEST_F(EdgeControl, EdgeOutputIsLoggedUpToItsBudgetAndTheRestIsCounted)
{
    const unsigned long written = 150;
    setEdgeMode("output-lines=" + std::to_string(written) + "\n");
    const ULONGLONG started = GetTickCount64();
    ASSERT_TRUE(control.connect("main")) << GetLastError();
    startedEdge();
    control.disconnect();
    const ULONGLONG seconds = (GetTickCount64() - started) / 1000 + 1;

    const std::vector<LogEntry> log = logEntries();
    unsigned long logged = 0;
    unsigned long dropped = 0;
    for (const LogEntry& entry : log) {
        if (entry.message == "edge: output line " + std::to_string(logged + 1))
            ++logged;
        else if (entry.level == "WARN" && entry.message.find(" lines of the edge's output were dropped") !=
                                               std::string::npos)
            dropped += std::stoul(entry.message);
    }
    // A burst of 100, and one more for each second the output took to arrive.
    EXPECT_GE(logged, 100u);
    EXPECT_LE(logged, 100u + seconds);
    EXPECT_EQ(logged + dropped, written);
    EXPECT_LT(findEntry(log, "edge: output line 1"), findEntry(log, disconnectedLine));
}

// ---------------------------------------------------------------------------
// An edge held through its management API, as the stock edge is: the stand-in
// reads the port and password from the settings it was given, listens there,
// and records every call and what it found of the settings' access.

std::vector<LogEntry> entriesAtLevel(const std::vector<LogEntry>& entries, const std::string& level)
{
    std::vector<LogEntry> found;
    for (const LogEntry& entry : entries)
        if (entry.level == level)
            found.push_back(entry);
    return found;
}

// Wine names no listener's owner: there the service says once that it goes
// without that check, the one warning such a start has.
const MessageMatch uncheckedOwnerWarning =
    startingWith("This system does not report which process listens on a port");

TEST_F(EdgeControl, EdgeThatTookThePasswordIsHeldThroughItsApiAndStoppedThroughIt)
{
    setEdgeMode("management-api\n");
    ASSERT_TRUE(control.connect("main")) << GetLastError();
    const EdgeRecord edge = startedEdge();
    ASSERT_TRUE(edge.present);
    const std::string port = recordedValue(binDirectory, "settings-port");
    ASSERT_FALSE(port.empty());
    // The password was proven before the connect was answered; the reads of
    // its state that follow need none.
    EXPECT_EQ(apiCalls(), (std::vector<std::string>{"get_verbose password none",
                                                    "set_verbose password accepted params [2]",
                                                    "get_info password none", "get_supernodes password none"}));
    EXPECT_TRUE(containsInOrder(
        logEntries(), {info(connectingLine), info("The edge (process " + std::to_string(edge.pid) +
                                                  ") answered on its management port " + port +
                                                  "; it is stopped through it")}));

    const ULONGLONG disconnecting = GetTickCount64();
    control.disconnect();
    const ULONGLONG disconnectMs = GetTickCount64() - disconnecting;

    EXPECT_FALSE(processRunning(edge.pid));
    EXPECT_EQ(apiCalls().back(), "stop password accepted");
    // It ended on its own after the stop: one ended from outside records no end.
    EXPECT_TRUE(readEdgeRecord(binDirectory).ended);
    EXPECT_LT(disconnectMs, N3NHelper::edgeStopBoundMs);
    const std::vector<LogEntry> log = logEntries();
    EXPECT_EQ(countEntries(log, disconnectedLine), 1);
    for (const LogEntry& warning : entriesAtLevel(log, "WARN"))
        EXPECT_TRUE(uncheckedOwnerWarning.matches(warning.message)) << warning.message;
    EXPECT_EQ(entriesAtLevel(log, "ERROR"), std::vector<LogEntry>{});
}

// An edge that refuses the password (here one that kept the stock edge's
// default) cannot be stopped through its API: the connect fails, naming it,
// and the edge is ended.
TEST_F(EdgeControl, EdgeThatRefusesThePasswordFailsTheConnectAndIsEnded)
{
    setEdgeMode("management-api\nmanagement-password=n3n\n");
    const bool connected = control.connect("main");
    const DWORD lastError = GetLastError();

    EXPECT_FALSE(connected);
    EXPECT_EQ(lastError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(control.isConnected());
    const EdgeRecord edge = startedEdge();
    ASSERT_TRUE(edge.present);
    EXPECT_FALSE(processRunning(edge.pid));
    const std::string port = recordedValue(binDirectory, "settings-port");
    ASSERT_FALSE(port.empty());
    const std::string refused = N3NHelper::passwordRefusedLine(static_cast<USHORT>(std::stoul(port)));
    const std::vector<LogEntry> log = logEntries();
    EXPECT_EQ(entriesAtLevel(log, "ERROR"), std::vector<LogEntry>{error(refused)});
    EXPECT_TRUE(containsInOrder(log, {error(refused), info("Ended the edge that refused its management password")}));
    // What info tells of the failure.
    EXPECT_EQ(control.report().lastFailure.reason, refused);
    // The password was offered once, refused, and never sent again.
    EXPECT_EQ(apiCalls(),
              (std::vector<std::string>{"get_verbose password none", "set_verbose password refused params [2]"}));
}

// Only SYSTEM and Administrators may read the settings, which hold the
// password, as the edge finds them; whoever owns them could change that.
// Wine keeps no DACL on files and folders: it reads back one made up from the
// Unix mode (SYSTEM and the Unix user, this process's account, full control;
// Everyone where others may read), never protected. There the entries of
// others are what can be seen; the exact DACL only on Windows.
void expectOnlySystemAndAdministrators(const std::string& sddl, const std::string& what)
{
    const DescriptorParts parts = descriptorParts(sddl);
    ASSERT_TRUE(parts.parsed) << what << ": " << sddl;
    const std::string self = ownUserSid();
    EXPECT_TRUE(parts.owner == systemSid || parts.owner == administratorsSid || parts.owner == self)
        << what << " is owned by " << parts.owner;
    ASSERT_TRUE(parts.daclPresent) << what;
    std::set<std::string> granted;
    for (const AccessEntry& entry : parts.entries) {
        EXPECT_EQ(entry.type, ACCESS_ALLOWED_ACE_TYPE) << what << ": " << sddl;
        granted.insert(entry.sid);
    }
    for (const char* others : {everyoneSid, usersSid, authenticatedUsersSid})
        EXPECT_EQ(granted.count(others), 0u) << what << " grants " << others << ": " << sddl;
    if (!runningUnderWine()) {
        EXPECT_TRUE(parts.daclProtected) << what << ": " << sddl;
        EXPECT_EQ(granted, (std::set<std::string>{systemSid, administratorsSid})) << what << ": " << sddl;
        return;
    }
    for (const std::string& allowed : {std::string(systemSid), std::string(administratorsSid), self})
        granted.erase(allowed);
    EXPECT_EQ(granted, std::set<std::string>{}) << what << ": " << sddl;
}

// The first start makes the profile's folders; a later one finds them and
// gives them their DACL again. Wine turns a DACL set on an existing folder into
// Unix mode bits that let others read (0775), so there the folders are checked
// as a first start makes them, and their reset on Windows only.
TEST_F(EdgeControl, EdgeFindsItsSettingsAndProfileOpenToSystemAndAdministratorsAlone)
{
    std::error_code removal;
    std::filesystem::remove_all(directory + "edge-profile", removal);
    ASSERT_FALSE(removal) << removal.message();
    setEdgeMode("management-api\n");
    for (const bool foldersExisted : {false, true}) {
        SCOPED_TRACE(foldersExisted ? "folders found" : "folders made");
        ASSERT_TRUE(control.connect("main")) << GetLastError();
        ASSERT_TRUE(startedEdge().present);

        expectOnlySystemAndAdministrators(recordedValue(binDirectory, "sddl-settings-file"), "settings file");
        if (!foldersExisted || !runningUnderWine()) {
            expectOnlySystemAndAdministrators(recordedValue(binDirectory, "sddl-settings-folder"),
                                              "settings folder");
            expectOnlySystemAndAdministrators(recordedValue(binDirectory, "sddl-profile-folder"),
                                              "profile folder");
        }
        // Read once the edge answered: by then the password is gone from the disk.
        EXPECT_FALSE(fileExists(directory + "edge-profile\\n3n\\tralvo.conf"));
        control.disconnect();
    }
}

// ---------------------------------------------------------------------------
// Connect while connected stops the held edge before anything of the new start.

TEST_F(EdgeControl, ConnectWhileConnectedStopsTheHeldEdgeFirst)
{
    ASSERT_TRUE(control.connect("first"));
    const EdgeRecord first = startedEdge();
    ASSERT_TRUE(first.present);

    ASSERT_TRUE(control.connect("second"));
    EXPECT_TRUE(control.isConnected());
    EXPECT_FALSE(processRunning(first.pid));
    const EdgeRecord second = startedEdge();
    ASSERT_TRUE(second.present);
    EXPECT_NE(second.pid, first.pid);
    EXPECT_EQ(second.arguments, expectedArguments("second"));
    EXPECT_EQ(logEntries(), (std::vector<LogEntry>{supernodeEntry, info(waitingLine), info(connectingLine),
                                                   info(disconnectedLine), supernodeEntry, info(waitingLine),
                                                   info(connectingLine)}));
}

struct FailedRestartCase {
    const char* name;
    std::string community;
    bool moveProgramAway;
    std::vector<LogEntry> failureLines;
    DWORD lastError;
};

class EdgeFailedRestart : public EdgeControl, public ::testing::WithParamInterface<FailedRestartCase> {};

TEST_P(EdgeFailedRestart, HeldEdgeIsStoppedBeforeTheNewStartFails)
{
    const FailedRestartCase& c = GetParam();
    ASSERT_TRUE(control.connect("first"));
    const EdgeRecord first = startedEdge();
    ASSERT_TRUE(first.present);
    if (c.moveProgramAway) {
        // The running edge's file may be renamed, not deleted.
        ASSERT_TRUE(MoveFileA(edgePath.c_str(), (binDirectory + "moved-n3n-edge.exe").c_str()))
            << GetLastError();
    }

    const bool connected = control.connect(c.community);
    const DWORD lastError = GetLastError();

    EXPECT_FALSE(connected);
    EXPECT_EQ(lastError, c.lastError);
    EXPECT_FALSE(control.isConnected());
    EXPECT_FALSE(processRunning(first.pid));
    std::vector<LogEntry> expected{supernodeEntry, info(waitingLine), info(connectingLine), info(disconnectedLine)};
    expected.insert(expected.end(), c.failureLines.begin(), c.failureLines.end());
    EXPECT_EQ(logEntries(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, EdgeFailedRestart,
    ::testing::Values(
        FailedRestartCase{"ProgramMissing", "second", true, {error(locateFailedLine)}, ERROR_FILE_NOT_FOUND},
        FailedRestartCase{"NulByte", std::string("nul\0byte", 8), false, {error(nulCommunityLine)},
                          ERROR_INVALID_PARAMETER}),
    testing_support::CaseName());

// ---------------------------------------------------------------------------
// Disconnect without a held edge does nothing at all.

TEST_F(EdgeControl, DisconnectWhenNotConnectedLogsNothing)
{
    control.disconnect();
    EXPECT_FALSE(fileExists(logPath));
    EXPECT_FALSE(control.isConnected());
}

TEST_F(EdgeControl, SecondDisconnectAfterARealOneLogsNothing)
{
    ASSERT_TRUE(control.connect("twice"));
    startedEdge();
    control.disconnect();
    ASSERT_EQ(countEntries(logEntries(), disconnectedLine), 1);

    removeFile(logPath);
    control.disconnect();
    EXPECT_FALSE(fileExists(logPath));
    EXPECT_FALSE(control.isConnected());
}

// ---------------------------------------------------------------------------
// The stop, raised by another thread during a connect, ends it: the connect
// fails and leaves no edge running.

TEST_F(EdgeControl, StopRaisedDuringTheStartWaitEndsTheConnectAndItsEdge)
{
    // Raised once the edge runs, while the connect waits for it to be ready.
    std::thread stopping([&] {
        if (waitUntil([&] { return readEdgeRecord(binDirectory).present; }))
            stop.raise();
    });
    const bool connected = control.connect("overlap");
    const DWORD lastError = GetLastError();
    stopping.join();

    EXPECT_FALSE(connected);
    EXPECT_EQ(lastError, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_FALSE(control.isConnected());
    const EdgeRecord started = startedEdge();
    ASSERT_TRUE(started.present);
    EXPECT_FALSE(processRunning(started.pid));
    EXPECT_EQ(logEntries(),
              (std::vector<LogEntry>{supernodeEntry, info(waitingLine),
                                     info("Connect abandoned: the service is stopping")}));
    // The stop leaves no ERROR line; its own line is the reason.
    EXPECT_EQ(control.report().lastFailure.reason, "Connect abandoned: the service is stopping");
}

}  // namespace
