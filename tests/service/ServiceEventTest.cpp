// What the installed service reports to the Event Log: its start and stop, the
// accounts that may change its installation, each client's connect and
// disconnect, an edge that ended on its own or had to be ended, and every ERROR
// line, each with its type, id and strings.
//
// Under Wine the event log is a stub that only traces each report on the Unix
// standard error of the process; this suite's prefix starts the service manager,
// and with it the service, with that trace going to a file the test reads
// (VELKARN_WINE_SERVICES_TRACE, see wine-run.sh). On Windows the events are read
// back from the Application log.
#include "EventTrace.h"
#include "ServiceTestSupport.h"
#include "SystemReadBack.h"
#include "common/EventLog.h"

namespace {

using namespace testing_support;

// The service's events from the moment it is made: the trace file's new part
// under Wine, the Application log's new records on Windows.
class ServiceEvents {
public:
    ServiceEvents()
    {
        if (!runningUnderWine()) {
            newestRecord_ = newestApplicationRecord();
            return;
        }
        char unixPath[MAX_PATH] = {};
        if (GetEnvironmentVariableA("VELKARN_WINE_SERVICES_TRACE", unixPath, sizeof unixPath) == 0)
            return;
        tracePath_ = std::string("Z:") + unixPath;
        for (char& c : tracePath_)
            c = c == '/' ? '\\' : c;
        traceStart_ = readFileBytes(tracePath_).size();
    }

    bool traced() const { return !runningUnderWine() || !tracePath_.empty(); }

    // Waits (bounded) until the service has reported its stop; the events so far.
    bool waitForStopped(std::vector<ReportedEvent>& reported) const
    {
        return waitUntil([&] {
            reported = since();
            return !reported.empty() && reported.back().id == VELKARN_EVENT_SERVICE_STOPPED;
        });
    }

    std::vector<ReportedEvent> since() const
    {
        if (!runningUnderWine())
            return eventsInApplicationLog(serviceName, newestRecord_);
        const std::string trace = readFileBytes(tracePath_);
        return eventsInWineTrace(trace.size() > traceStart_ ? trace.substr(traceStart_) : "");
    }

private:
    std::string tracePath_;
    size_t traceStart_ = 0;
    DWORD newestRecord_ = 0;
};

using ServiceEventLog = RunningServiceTest;

TEST_F(ServiceEventLog, ReportsEachOutcomeWithTheClientTheCommunityAndTheCode)
{
    const ServiceEvents events;
    ASSERT_TRUE(events.traced()) << "run in the events prefix, whose services trace their events";
    ASSERT_TRUE(service().installAndWaitForPipe()) << service().installReport();
    const std::string client = "process " + std::to_string(GetCurrentProcessId()) +
                               " (event_tests.exe), user " + ownAccountName();
    PipeClient pipe;
    ASSERT_NO_FATAL_FAILURE(openClient(pipe));

    // A community's % and control bytes cannot reach the event as they are.
    takeTurn(pipe, "connect: ev%ent\t", "Connected to ev%ent\t", info("Connected to ev%ent\\x09"));
    takeTurn(pipe, "status", "Connected to ev%ent\t", info("Connected to ev%ent\\x09"));
    takeTurn(pipe, "disconnect", "Disconnected", info("Disconnected"));
    takeTurn(pipe, "disconnect", "Disconnected", info("Disconnected"));
    service().removeEdgeProgram();
    takeTurn(pipe, "connect", "Connection to main failed", error("Connection to main failed: 2"));
    copyFileOrFail(testDirectory() + "n3n-edge.exe", service().binDirectory() + "n3n-edge.exe");
    service().setEdgeMode("crash-on-signal\n");
    takeTurn(pipe, "connect", "Connected to main", info("Connected to main"));
    size_t mark = logMark();
    writeFileBytes(service().binDirectory() + "n3n-edge.crash", "");
    ASSERT_TRUE(waitForEntry("The edge ended on its own with exit code 3", mark));
    removeFile(service().binDirectory() + "n3n-edge.crash");
    service().setEdgeMode("never-end\n");
    takeTurn(pipe, "connect", "Connected to main", info("Connected to main"));
    takeTurn(pipe, "disconnect", "Disconnected", info("Disconnected"));
    pipe.close();
    ASSERT_TRUE(service().stopService());

    std::vector<ReportedEvent> reported;
    ASSERT_TRUE(events.waitForStopped(reported)) << ::testing::PrintToString(reported);

    // At the start, under Wine every part of the installation "may be changed"
    // by the Unix user (Wine makes file DACLs up from the mode bits).
    size_t next = 0;
    while (next < reported.size() && reported[next].id == VELKARN_EVENT_INSTALL_LOCATION_WRITABLE) {
        EXPECT_EQ(reported[next].type, EVENTLOG_WARNING_TYPE);
        ASSERT_EQ(reported[next].strings.size(), 2u);
        EXPECT_EQ(reported[next].strings[0].rfind(service().directory().substr(0, service().directory().size() - 1), 0),
                  0u);
        ++next;
    }
    if (runningUnderWine()) {
        EXPECT_EQ(next, 4u) << "the folder, bin, the exe and the edge";
    }
    const std::string failedLocate = "Failed to locate n3n-edge.exe. Aborting...";
    const std::vector<ReportedEvent> expected = {
        event(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_SERVICE_STARTED),
        event(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_CONNECTED, {client, "ev\\x25ent\\x09"}),
        event(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_DISCONNECTED, {client, "ev\\x25ent\\x09"}),
        event(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_DISCONNECTED_WITHOUT_EDGE, {client}),
        event(EVENTLOG_ERROR_TYPE, VELKARN_EVENT_ERROR_LINE, {failedLocate}),
        event(EVENTLOG_ERROR_TYPE, VELKARN_EVENT_ERROR_LINE, {"Connection to main failed: 2"}),
        event(EVENTLOG_ERROR_TYPE, VELKARN_EVENT_CONNECT_FAILED, {client, "main", "2"}),
        event(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_CONNECTED, {client, "main"}),
        event(EVENTLOG_WARNING_TYPE, VELKARN_EVENT_EDGE_ENDED, {"main", "3"}),
        event(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_CONNECTED, {client, "main"}),
        event(EVENTLOG_WARNING_TYPE, VELKARN_EVENT_EDGE_TERMINATED, {"main"}),
        event(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_DISCONNECTED, {client, "main"}),
        // The stop's own end of the wait for the next client is logged as an
        // ERROR line but reported as no error: a stop is no failure.
        event(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_SERVICE_STOPPED),
    };
    std::vector<ReportedEvent> rest(reported.begin() + static_cast<std::ptrdiff_t>(next), reported.end());
    // An ERROR line's second string is its source file and line: checked for
    // its form only, so that the test does not follow the code's line numbers.
    for (ReportedEvent& line : rest) {
        if (line.id != VELKARN_EVENT_ERROR_LINE || line.strings.size() != 2)
            continue;
        EXPECT_EQ(line.strings[1].rfind("src/", 0), 0u) << line.strings[1];
        line.strings.pop_back();
    }
    EXPECT_EQ(rest, expected);
    EXPECT_TRUE(containsInOrder(entries(), {error("Failed to connect to pipe. Error: 995")}));
}

// A stop that ends a conversation's read (and with it the conversation) is
// likewise no error event; its line stays in the log.
TEST_F(ServiceEventLog, StopDuringAConversationReportsNoError)
{
    const ServiceEvents events;
    ASSERT_TRUE(events.traced()) << "run in the events prefix, whose services trace their events";
    ASSERT_TRUE(service().installAndWaitForPipe()) << service().installReport();
    PipeClient pipe;
    ASSERT_NO_FATAL_FAILURE(openServedClient(pipe));
    const size_t mark = logMark();
    ASSERT_TRUE(service().stopService());

    std::vector<ReportedEvent> reported;
    ASSERT_TRUE(events.waitForStopped(reported)) << ::testing::PrintToString(reported);
    for (const ReportedEvent& line : reported)
        EXPECT_NE(line.type, EVENTLOG_ERROR_TYPE) << ::testing::PrintToString(line);
    EXPECT_TRUE(containsInOrder(entriesSince(mark), {error("ReadFile failed, error: 995")}));
}

}  // namespace
