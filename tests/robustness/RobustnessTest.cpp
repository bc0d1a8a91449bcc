// Robustness of the installed service over its real pipe: a seeded message
// fuzz, clients back to back with no pause, and faults around the edge program
// and the log file. Every case drives the real exe through the real SCM.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "PipeClient.h"
#include "ServiceTestSupport.h"
#include "n3n/EdgeConnection.h"
#include "SystemTables.h"

using namespace testing_support;

namespace {

const std::string connectWord = "connect";
const std::string disconnectWord = "disconnect";
const size_t largestMessage = 512;

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The reply the service owes a message of at most 512 bytes, from the command
// table: connect (7-9 bytes: main; longer: the community from the tenth byte),
// disconnect (10 bytes or more), anything else unknown. A community holding a
// NUL byte cannot travel on a command line, so its connect always fails.
std::string owedReply(const std::string& message, bool edgeAvailable)
{
    if (message.size() >= connectWord.size() && startsWith(message, connectWord)) {
        const std::string community = message.size() <= 9 ? "main" : message.substr(9);
        // A community longer than the edge takes is refused, as one with a NUL.
        const bool starts = edgeAvailable && community.find('\0') == std::string::npos &&
                            community.size() <= N3NHelper::longestCommunityBytes;
        return starts ? "Connected to " + community : "Connection to " + community + " failed";
    }
    if (message.size() >= disconnectWord.size() && startsWith(message, disconnectWord))
        return "Disconnected";
    return "Unknown Command!";
}

// Random messages, a good share of them shaped to reach the interesting paths:
// the command words with random tails, their near misses, the 512-byte edge,
// and the bytes that matter on a command line (NUL, quotes, backslashes).
class MessageSource {
public:
    explicit MessageSource(unsigned long long seed) : random_(seed) {}

    std::string next()
    {
        switch (pick(9)) {
        case 0: return connectWord + biasedTail(pick(2) == 0 ? pick(3) : pick(60));
        case 1: return disconnectWord + biasedTail(pick(12));
        case 2: return nearMiss();
        case 3: return randomBytes(largestMessage - 8 + pick(16));
        case 4: return connectWord + biasedTail(largestMessage - 9 + pick(8));
        case 5: return biasedTail(pick(40));
        default: return randomBytes(pick(600));
        }
    }

    // A connect or a disconnect with a random tail.
    std::string nextCommand()
    {
        return pick(1) == 0 ? connectWord + biasedTail(pick(40)) : disconnectWord + biasedTail(pick(12));
    }
    int pick(int largest) { return std::uniform_int_distribution<int>(0, largest)(random_); }

private:
    std::string randomBytes(size_t length)
    {
        std::string bytes(length, '\0');
        for (char& c : bytes)
            c = static_cast<char>(pick(255));
        return bytes;
    }

    std::string biasedTail(size_t length)
    {
        static const std::string special("\0\"\\ \t\r\n:", 8);
        std::string tail;
        for (size_t i = 0; i < length; ++i) {
            const int kind = pick(3);
            if (kind == 0)
                tail += special[static_cast<size_t>(pick(static_cast<int>(special.size()) - 1))];
            else if (kind == 1)
                tail += static_cast<char>(pick(255));
            else
                tail += static_cast<char>(' ' + pick(94));
        }
        return tail;
    }

    // Cut-off or miscased command words: every one of them is unknown.
    std::string nearMiss()
    {
        std::string word = pick(1) == 0 ? connectWord : disconnectWord;
        if (pick(1) == 0) {
            word.resize(static_cast<size_t>(pick(static_cast<int>(word.size()) - 1)));
        } else {
            const size_t at = static_cast<size_t>(pick(static_cast<int>(word.size()) - 1));
            word[at] = static_cast<char>(word[at] - 'a' + 'A');
        }
        return word;
    }

    std::mt19937_64 random_;
};

unsigned long long fuzzSeed()
{
    const char* fixed = std::getenv("VELKARN_FUZZ_SEED");
    if (fixed != nullptr && *fixed != '\0')
        return std::strtoull(fixed, nullptr, 0);
    std::random_device entropy;
    return (static_cast<unsigned long long>(entropy()) << 32) ^ entropy() ^ GetTickCount64();
}

std::string shown(const std::string& bytes)
{
    return "\"" + escapeForDisplay(bytes) + "\" (" + std::to_string(bytes.size()) + " bytes)";
}

void restoreEdgeProgram(const ServiceInstallation& service)
{
    copyFileOrFail(testDirectory() + "n3n-edge.exe", service.binDirectory() + "n3n-edge.exe");
}

// The service installed and running. Clients are opened without waiting for
// the service's log line, so that thousands of them stay cheap.
class ServiceRobustness : public RunningServiceTest {
protected:
    ServiceRobustness() : RunningServiceTest("robustness") {}
    void SetUp() override
    {
        ASSERT_TRUE(service().installAndWaitForPipe()) << service().installReport();
    }

    std::string ask(PipeClient& client, const std::string& message) const
    {
        std::string reply;
        EXPECT_TRUE(client.request(message, reply))
            << shown(message) << " got no reply, error " << client.lastError();
        return reply;
    }

    // A fresh client is answered, and the SCM still reports the service running.
    void expectStillServing() const
    {
        PipeClient client;
        openPipe(client);
        EXPECT_EQ(ask(client, "still there?"), "Unknown Command!");
        EXPECT_EQ(queryServiceState(serviceName), static_cast<DWORD>(SERVICE_RUNNING));
    }
};

// ---- the fuzz ---------------------------------------------------------------

class MessageFuzz : public ServiceRobustness {
protected:
    // Sends the conversations' messages and checks each reply. Returns the
    // number of messages of each kind sent.
    void fuzzConversations(MessageSource& source, int messageCount, int& answerable, int& oversized)
    {
        int sent = 0;
        while (sent < messageCount && !HasFatalFailure()) {
            PipeClient client;
            openPipe(client);
            const int length = 1 + source.pick(30);
            for (int i = 0; i < length && sent < messageCount; ++i, ++sent) {
                const std::string message = source.next();
                if (message.size() > largestMessage) {
                    ++oversized;
                    // The service reads 512 bytes, gives up on the message and
                    // ends the conversation: the write may or may not report
                    // success, but no reply ever comes.
                    client.send(message);
                    std::string reply;
                    ASSERT_FALSE(client.receive(reply))
                        << "message " << sent << " " << shown(message) << " was answered " << shown(reply);
                    break;
                }
                ++answerable;
                std::string reply;
                ASSERT_TRUE(client.request(message, reply))
                    << "message " << sent << " " << shown(message) << ": error " << client.lastError();
                ASSERT_EQ(reply, owedReply(message, false)) << "message " << sent << " " << shown(message);
            }
            // Nothing more may be waiting: every message had exactly one reply.
            DWORD waiting = 0;
            if (client.isOpen() && PeekNamedPipe(client.handle(), nullptr, 0, nullptr, &waiting, nullptr)) {
                ASSERT_EQ(waiting, 0u) << "an extra reply after message " << sent;
            }
        }
    }
};

// How many lines the notices of lines left out tell of, together.
int leftOutLines(const std::vector<LogEntry>& log)
{
    int lines = 0;
    for (const LogEntry& entry : log)
        if (entry.level == "WARN" && entry.message.find(" log lines (") != std::string::npos &&
            entry.message.find(" were left out") != std::string::npos)
            lines += std::stoi(entry.message);
    return lines;
}

// Most of the run has no edge program at all, so a connect fails at once with
// "Connection to ... failed" instead of costing its two-second wait; a short
// second phase puts the edge back and follows every edge that really starts.
TEST_F(MessageFuzz, EveryMessageGetsItsOneReplyAndNoEdgeIsLeftRunning)
{
    const unsigned long long seed = fuzzSeed();
    const std::string seedText = std::to_string(seed);
    RecordProperty("VELKARN_FUZZ_SEED", seedText);
    SCOPED_TRACE("replay with VELKARN_FUZZ_SEED=" + seedText);
    std::cout << "VELKARN_FUZZ_SEED=" << seedText << std::endl;
    MessageSource source(seed);

    service().removeEdgeProgram();
    int answerable = 0;
    int oversized = 0;
    fuzzConversations(source, 10000, answerable, oversized);
    if (HasFatalFailure())
        return;

    // Every message is logged, or counted among the lines its client's share
    // of the log left out (every Wine process runs under one account, whose
    // share this fuzzing exceeds). The count comes before the next line of that
    // account that is written: a client that comes and goes without a message
    // has such lines written once the share allows.
    std::vector<LogEntry> log;
    int received = 0;
    int refused = 0;
    const bool accounted = waitUntil([&] {
        PipeClient visitor;
        visitor.open(defaultPipeName, 5000);
        visitor.close();
        log = entries();
        received = countEntries(log, startingWith("Received message: "));
        refused = countEntries(log, "ReadFile failed, error: 234");
        return (answerable - received) + (oversized - refused) <= leftOutLines(log);
    });
    EXPECT_TRUE(accounted) << "received " << received << " of " << answerable << ", refused "
                           << refused << " of " << oversized << ", left out " << leftOutLines(log);
    EXPECT_LE(received, answerable);
    EXPECT_LE(refused, oversized);
    EXPECT_EQ(findEntry(log, "Waiting 2s for N3N to be ready"), -1);
    EXPECT_FALSE(edgeRecord().present);

    // With the edge in place: connects and disconnects with random tails.
    restoreEdgeProgram(service());
    PipeClient client;
    openPipe(client);
    std::set<DWORD> startedEdges;
    DWORD heldEdge = 0;
    for (int i = 0; i < 8 && !HasFatalFailure(); ++i) {
        const std::string message = source.nextCommand();
        const std::string reply = ask(client, message);
        ASSERT_EQ(reply, owedReply(message, true)) << shown(message);
        const EdgeRecord edge = edgeRecord();
        if (edge.present)
            startedEdges.insert(edge.pid);
        heldEdge = 0;
        if (startsWith(reply, "Connected to ")) {
            heldEdge = edge.pid;
            EXPECT_TRUE(processRunning(heldEdge));
            ASSERT_EQ(edge.arguments.size(), 7u);
            EXPECT_EQ(edge.arguments[4], reply.substr(13)) << shown(message);
        }
        for (DWORD pid : startedEdges)
            EXPECT_TRUE(pid == heldEdge || !processRunning(pid)) << "edge " << pid << " runs unheld";
    }
    EXPECT_EQ(ask(client, "disconnect"), "Disconnected");
    for (DWORD pid : startedEdges)
        EXPECT_FALSE(processRunning(pid)) << "edge " << pid;
    client.close();
    expectStillServing();
}

// ---- clients back to back -----------------------------------------------------

// Every second client opens the instant the pipe exists and leaves at once,
// possibly before the service has even begun to wait for it; the others are
// answered. Neither kind may cost the service its endpoint.
TEST_F(ServiceRobustness, ThousandClientsBackToBackAreAllServed)
{
    const int clients = 1000;
    const DWORD servicePid = queryServiceProcessId(serviceName);
    // Counted in the system's handle table (Wine 8 answers GetProcessHandleCount
    // with 0) while the service waits for its first client. Every log line holds
    // the log file open for a moment, so the count is taken once two reads agree.
    ASSERT_TRUE(waitForEntry("Waiting for client connection"));
    long handlesBefore = -1;
    long previousRead = -2;
    ASSERT_TRUE(waitUntil([&] {
        previousRead = handlesBefore;
        handlesBefore = handlesFromSystemTable(servicePid);
        return handlesBefore == previousRead;
    }));
    ASSERT_GT(handlesBefore, 0);
    for (int i = 0; i < clients && !HasFatalFailure(); ++i) {
        PipeClient client;
        ASSERT_TRUE(client.open(defaultPipeName, 20000, 0))
            << "client " << i << " found no pipe, error " << client.lastError();
        if (i % 2 == 0) {
            ASSERT_EQ(ask(client, "hello"), "Unknown Command!") << "client " << i;
        }
    }
    expectStillServing();

    const std::vector<LogEntry> log = entries();
    EXPECT_EQ(findEntry(log, startingWith("Failed to connect to pipe. Error: ")), -1);
    EXPECT_EQ(findEntry(log, startingWith("Failed to create pipe server")), -1);
    EXPECT_EQ(countEntries(log, "Received message: hello"), clients / 2);
    // One conversation per client, plus the closing check's.
    EXPECT_EQ(countEntries(log, startingWith("Client connected")), clients + 1);
    // Nothing is left open per client; the instance is the same one throughout.
    // The last client's lines may still hold the log file: a handle left open
    // keeps the count up past the bound.
    long handlesAfter = -1;
    EXPECT_TRUE(waitUntil(
        [&] {
            handlesAfter = handlesFromSystemTable(servicePid);
            return handlesAfter == handlesBefore;
        },
        5000))
        << handlesAfter << " handles after the clients, " << handlesBefore << " before";
    EXPECT_EQ(countEntries(log, startingWith("Starting pipe server")), 1);
}

// ---- a misbehaving edge ---------------------------------------------------------

struct EdgeFault {
    const char* name;
    const char* mode;       // n3n-edge.mode lines
    bool crashes;           // ends by itself while held, without its "ended" record
    bool stopInsteadOfDisconnect;
};

class MisbehavingEdge : public ServiceRobustness, public ::testing::WithParamInterface<EdgeFault> {};

TEST_P(MisbehavingEdge, DisconnectAndStopStillComplete)
{
    const EdgeFault fault = GetParam();
    service().setEdgeMode(fault.mode);
    PipeClient client;
    openPipe(client);
    ASSERT_EQ(ask(client, "connect"), "Connected to main");
    const DWORD pid = edgeRecord().pid;
    ASSERT_NE(pid, 0u);
    if (fault.crashes) {
        writeFileBytes(service().binDirectory() + "n3n-edge.crash", "");
        ASSERT_TRUE(waitUntil([&] { return !processRunning(pid); }));
    }

    if (fault.stopInsteadOfDisconnect) {
        ASSERT_TRUE(service().stopService()) << service().installReport();
    } else {
        EXPECT_EQ(ask(client, "disconnect"), "Disconnected");
    }
    // Either way the edge is gone once the service says so, and the held
    // edge was released.
    EXPECT_FALSE(processRunning(pid));
    EXPECT_EQ(edgeRecord().ended, !fault.crashes);
    // A held edge is stopped; one that ended by itself is only released, with its code.
    const std::vector<LogEntry> log = entries();
    const int connected = findEntry(log, "Connecting to N3N Network!");
    ASSERT_GE(connected, 0);
    const LogEntry released = fault.crashes ? warn("The edge ended on its own with exit code 3")
                                            : info("Disconnect complete");
    EXPECT_TRUE(containsInOrder(log, {info("Connecting to N3N Network!"), released}));
    EXPECT_EQ(findEntry(log, "Disconnect complete", static_cast<size_t>(connected)) >= 0,
              !fault.crashes);
    if (fault.stopInsteadOfDisconnect)
        return;

    // The service goes on: the next edge starts and stops normally.
    service().setEdgeMode("");
    EXPECT_EQ(ask(client, "connect"), "Connected to main");
    const DWORD next = edgeRecord().pid;
    client.close();
    ASSERT_TRUE(service().stopService());
    EXPECT_FALSE(processRunning(next));
    EXPECT_TRUE(edgeRecord().ended);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MisbehavingEdge,
    ::testing::Values(EdgeFault{"IgnoresTheWordThenDisconnect", "linger-ms=1500\n", false, false},
                      EdgeFault{"IgnoresTheWordThenStop", "linger-ms=1500\n", false, true},
                      EdgeFault{"CrashesWhileHeldThenDisconnect", "crash-on-signal\n", true, false},
                      EdgeFault{"CrashesWhileHeldThenStop", "crash-on-signal\n", true, true}),
    testing_support::CaseName());

// ---- the edge program cannot be used ----------------------------------------------

// Puts a fault in place in the constructor and takes it away in the destructor.
class Fault {
public:
    virtual ~Fault() = default;
    // False when this system does not give the fault its effect (the reason is
    // then in skipReason).
    virtual bool effective() const { return true; }
    std::string skipReason;
};

// Another program holds a file open without sharing.
class FileLocked : public Fault {
public:
    FileLocked(const std::string& path, DWORD access)
        : handle_(CreateFileA(path.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr))
    {
    }
    bool effective() const override { return static_cast<bool>(handle_); }

private:
    UniqueFileHandle handle_;
};

// "bin" is a file, not a folder.
class BinIsAFile : public Fault {
public:
    explicit BinIsAFile(const ServiceInstallation& service) : service_(service)
    {
        const std::string bin = service.directory() + "bin";
        MoveFileA(bin.c_str(), (bin + " away").c_str());
        writeFileBytes(bin, "not a folder");
    }
    ~BinIsAFile() override
    {
        const std::string bin = service_.directory() + "bin";
        removeFile(bin);
        MoveFileA((bin + " away").c_str(), bin.c_str());
    }

private:
    const ServiceInstallation& service_;
};

// The bin folder denies everyone everything.
class BinUnreadable : public Fault {
public:
    explicit BinUnreadable(const ServiceInstallation& service) : bin_(service.directory() + "bin")
    {
        setDacl("D:P(D;OICI;GA;;;WD)", PROTECTED_DACL_SECURITY_INFORMATION);
        if (GetFileAttributesA((bin_ + "\\n3n-edge.exe").c_str()) != INVALID_FILE_ATTRIBUTES)
            skipReason = "this system does not enforce a folder's deny-all DACL (Wine stores file DACLs "
                         "but does not enforce them), so the folder cannot be made unreadable";
    }
    ~BinUnreadable() override { setDacl("D:(A;OICI;GA;;;WD)", UNPROTECTED_DACL_SECURITY_INFORMATION); }
    bool effective() const override { return skipReason.empty(); }

private:
    void setDacl(const char* sddl, SECURITY_INFORMATION protection) const
    {
        const UniqueLocalMemory<PSECURITY_DESCRIPTOR> descriptor = descriptorFromSddl(sddl);
        if (descriptor)
            SetFileSecurityA(bin_.c_str(), DACL_SECURITY_INFORMATION | protection,
                             descriptor.get());
    }

    std::string bin_;
};

struct EdgeProgramFault {
    const char* name;
    std::unique_ptr<Fault> (*make)(const ServiceInstallation&);
    const char* errorLine;  // edge control's ERROR line
    const char* reason;     // the code at the end of "Connection to main failed: "
};

class UnusableEdgeProgram : public ServiceRobustness, public ::testing::WithParamInterface<EdgeProgramFault> {};

TEST_P(UnusableEdgeProgram, ConnectFailsAndTheServiceRecovers)
{
    const EdgeProgramFault& param = GetParam();
    PipeClient client;
    openPipe(client);
    {
        const std::unique_ptr<Fault> fault = param.make(service());
        if (!fault->effective())
            GTEST_SKIP() << fault->skipReason;
        EXPECT_EQ(ask(client, "connect"), "Connection to main failed");
    }
    EXPECT_FALSE(edgeRecord().present);
    // The reply is written before its log line.
    ASSERT_TRUE(waitForEntry(startingWith("Connection to main failed: ")));
    const std::vector<LogEntry> log = entries();
    const auto failure = std::find_if(log.begin(), log.end(),
                                      [](const LogEntry& entry) { return entry.level == "ERROR"; });
    ASSERT_NE(failure, log.end());
    EXPECT_TRUE(startingWith(param.errorLine).matches(failure->message))
        << ::testing::PrintToString(*failure);
    EXPECT_GE(findEntry(log, std::string("Connection to main failed: ") + param.reason,
                        static_cast<size_t>(failure - log.begin())),
              0);

    EXPECT_EQ(ask(client, "connect"), "Connected to main");
    EXPECT_EQ(ask(client, "disconnect"), "Disconnected");
    EXPECT_TRUE(edgeRecord().ended);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnusableEdgeProgram,
    ::testing::Values(EdgeProgramFault{"LockedByAnotherProgram",
                                       [](const ServiceInstallation& s) -> std::unique_ptr<Fault> {
                                           return std::make_unique<FileLocked>(
                                               s.binDirectory() + "n3n-edge.exe", GENERIC_READ);
                                       },
                                       "CreateProcess failed: 32", "32"},
                      EdgeProgramFault{"BinIsAFile",
                                       [](const ServiceInstallation& s) -> std::unique_ptr<Fault> {
                                           return std::make_unique<BinIsAFile>(s);
                                       },
                                       "Failed to locate n3n-edge.exe. Aborting...", "2"},
                      EdgeProgramFault{"BinUnreadable",
                                       [](const ServiceInstallation& s) -> std::unique_ptr<Fault> {
                                           return std::make_unique<BinUnreadable>(s);
                                       },
                                       "Failed to locate n3n-edge.exe. Aborting...", "2"}),
    testing_support::CaseName());

// ---- the log file cannot be written -------------------------------------------------

// The log file is marked read-only.
class LogReadOnly : public Fault {
public:
    explicit LogReadOnly(const ServiceInstallation& service) : path_(service.logPath())
    {
        SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_READONLY);
        if (opensForAppending(path_))
            skipReason = "a read-only file can still be opened for appending on this system";
    }
    ~LogReadOnly() override { SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL); }
    bool effective() const override { return skipReason.empty(); }

private:
    std::string path_;
};

struct LogFault {
    const char* name;
    std::unique_ptr<Fault> (*make)(const ServiceInstallation&);
};

class UnwritableLog : public ServiceRobustness, public ::testing::WithParamInterface<LogFault> {};

TEST_P(UnwritableLog, ServiceKeepsServingAndLogsAgainAfterwards)
{
    PipeClient client;
    openPipe(client);
    {
        std::unique_ptr<Fault> fault;
        // The service may hold the file for a moment while it writes a line.
        ASSERT_TRUE(waitUntil([&] {
            fault = GetParam().make(service());
            return fault->effective() || !fault->skipReason.empty();
        }));
        if (!fault->effective())
            GTEST_SKIP() << fault->skipReason;
        EXPECT_EQ(ask(client, "while the log is unwritable"), "Unknown Command!");
        EXPECT_EQ(ask(client, "connect"), "Connected to main");
        EXPECT_EQ(ask(client, "disconnect"), "Disconnected");
        EXPECT_TRUE(edgeRecord().ended);
    }
    EXPECT_EQ(ask(client, "after the fault"), "Unknown Command!");
    client.close();
    expectStillServing();

    const std::vector<LogEntry> log = entries();
    EXPECT_EQ(findEntry(log, startingWith("Received message: while the log is unwritable")), -1);
    EXPECT_GE(findEntry(log, "Received message: after the fault"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnwritableLog,
    ::testing::Values(LogFault{"ReadOnly",
                               [](const ServiceInstallation& s) -> std::unique_ptr<Fault> {
                                   return std::make_unique<LogReadOnly>(s);
                               }},
                      LogFault{"LockedByAnotherProgram",
                               [](const ServiceInstallation& s) -> std::unique_ptr<Fault> {
                                   return std::make_unique<FileLocked>(
                                       s.logPath(), GENERIC_READ | GENERIC_WRITE);
                               }}),
    testing_support::CaseName());

// ---- a stop during a connect's wait ---------------------------------------------------

// The stop ends a connect's start wait at once: the edge just started is ended,
// the client is not told it is connected, and the service stops without waiting
// out the two seconds.
TEST_F(ServiceRobustness, StopDuringConnectWaitEndsTheEdgeJustStartedWithinOneSecond)
{
    PipeClient client;
    openPipe(client);
    ASSERT_TRUE(client.send("connect"));
    ASSERT_TRUE(waitUntil([&] { return logged("Waiting 2s for N3N to be ready"); }));
    ASSERT_TRUE(waitUntil([&] { return edgeRecord().pid != 0; }));
    const DWORD pid = edgeRecord().pid;

    const ULONGLONG stopSent = GetTickCount64();
    ASSERT_TRUE(sendStopControl(serviceName));
    ASSERT_TRUE(waitForServiceStopped(20000, 1));
    EXPECT_LT(GetTickCount64() - stopSent, 1000u);

    std::string reply;
    if (client.receive(reply)) {
        EXPECT_EQ(reply, "Connection to main failed");
    }
    EXPECT_FALSE(processRunning(pid));
    EXPECT_FALSE(edgeRecord().ended);
    const std::vector<LogEntry> log = entries();
    EXPECT_EQ(findEntry(log, "Connecting to N3N Network!"), -1);
    EXPECT_EQ(findEntry(log, "Connected to main"), -1);
    EXPECT_GE(findEntry(log, "Connection to main failed: 995"), 0);
}

}  // namespace
