// The events the program reports: type, id and strings, as a child of this test
// exe reports them through the product's own functions.
//
// Under Wine the event source is a stub and nothing is stored: ReportEvent only
// traces what it was given, with WINEDEBUG's eventlog channel on, on the
// child's standard error. On Windows the events are read back from the
// Application log.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "EventTrace.h"
#include "SystemReadBack.h"
#include "ServiceFixture.h"
#include "TestSupport.h"
#include "common/EventLog.h"
#include "common/Logger.h"

namespace {

using namespace testing_support;

const char* const scenarioVariable = "VELKARN_EVENT_CHILD";
const char* const directoryVariable = "VELKARN_EVENT_CHILD_DIR";

// Runs the child in a scenario; returns its output. Wine writes its trace to
// the Unix standard error, which Wine processes pass on to their children as it
// is, whatever Windows handles they are given; so under Wine the child is
// started from a Unix shell (Wine runs Unix programs too, without waiting for
// them) that sends its output and standard error into a file in the folder and
// its exit code into another once it has ended.
ProcessResult runChild(const std::string& scenario, const std::string& folder)
{
    const std::string test = "\"" + testDirectory() +
                             "logger_tests.exe\" --gtest_also_run_disabled_tests --gtest_filter=EventReportChild.*";
    SetEnvironmentVariableA(scenarioVariable, scenario.c_str());
    SetEnvironmentVariableA(directoryVariable, folder.c_str());
    ProcessResult child;
    if (!runningUnderWine()) {
        child = runProcess(test);
    } else {
        char loader[MAX_PATH] = {};
        EXPECT_GT(GetEnvironmentVariableA("VELKARN_WINE_LOADER", loader, sizeof loader), 0u)
            << "run through the build's wine-run.sh, which names the Wine loader";
        const std::string trace = folder + "trace.txt";
        SetEnvironmentVariableA("VELKARN_EVENT_TRACE", unixPath(trace).c_str());
        const std::string script = "WINEDEBUG=" + std::string(eventTraceChannels) +
                                   " \\\"$0\\\" \\\"$@\\\" >\\\"$VELKARN_EVENT_TRACE\\\" 2>&1;"
                                   " echo $? >\\\"$VELKARN_EVENT_TRACE.part\\\";"
                                   " mv \\\"$VELKARN_EVENT_TRACE.part\\\" \\\"$VELKARN_EVENT_TRACE.exit\\\"";
        child.started = runProcess("/bin/sh -c \"" + script + "\" " + loader + " " + test).started;
        SetEnvironmentVariableA("VELKARN_EVENT_TRACE", nullptr);
        EXPECT_TRUE(waitUntil([&] { return fileExists(trace + ".exit"); }, 60000)) << "the child never ended";
        child.exitCode = static_cast<DWORD>(std::stoul("0" + readFileBytes(trace + ".exit")));
        child.output = readFileBytes(trace);
    }
    SetEnvironmentVariableA(scenarioVariable, nullptr);
    SetEnvironmentVariableA(directoryVariable, nullptr);
    return child;
}

// Runs one scenario of the child below and returns the events it reported.
std::vector<ReportedEvent> reportedBy(const std::string& scenario)
{
    const DWORD mark = runningUnderWine() ? 0 : newestApplicationRecord();
    TempFolder folder("event child");
    const ProcessResult child = runChild(scenario, folder.path());
    EXPECT_EQ(child.exitCode, 0u) << child.output;
    return runningUnderWine() ? eventsInWineTrace(child.output) : eventsInApplicationLog(serviceName, mark);
}


// Run only as a child of the tests below, in the scenario they name.
TEST(EventReportChild, DISABLED_Report)
{
    char scenario[32] = {};
    char directory[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableA(scenarioVariable, scenario, sizeof scenario), 0u);
    ASSERT_GT(GetEnvironmentVariableA(directoryVariable, directory, sizeof directory), 0u);
    const Logger logger(directory);
    if (std::string(scenario) == "lines") {
        logger.error("before the source is open", false, "src/a.cpp", 1);
        ASSERT_TRUE(openEventSource(serviceName)) << GetLastError();
        reportEvent(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_SERVICE_STARTED, {});
        reportEvent(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_CONNECTED, {"4242 C:\\Launcher\\launcher.exe", "home"});
        reportEvent(EVENTLOG_ERROR_TYPE, VELKARN_EVENT_CONNECT_FAILED, {"4242", "ho%%1me\r\n", "2"});
        logger.info("an info line", false, "src/a.cpp", 2);
        logger.warn("a warning", false, "src/a.cpp", 3);
        logger.error("Failed to do it. Error: 5", false, "src/b/c.cpp", 40);
        reportEvent(EVENTLOG_WARNING_TYPE, VELKARN_EVENT_EDGE_ENDED, {"home", "7"});
        closeEventSource();
        logger.error("after the source is closed", false, "src/a.cpp", 5);
        reportEvent(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_SERVICE_STOPPED, {});
    } else {
        ASSERT_TRUE(openEventSource(serviceName)) << GetLastError();
        for (std::uint64_t i = 0; i < eventBurst + 5; ++i)
            reportEvent(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_DISCONNECTED_WITHOUT_EDGE, {std::to_string(i)});
        reportEvent(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_SERVICE_STOPPED, {});
        closeEventSource();
    }
}

// Only while the source is open, ERROR lines among the logger's lines; strings
// as given, made safe.
TEST(EventReport, CarriesTypeIdAndStringsAndEveryErrorLineWhileTheSourceIsOpen)
{
    const std::vector<ReportedEvent> expected = {
        event(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_SERVICE_STARTED),
        event(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_CONNECTED, {"4242 C:\\Launcher\\launcher.exe", "home"}),
        event(EVENTLOG_ERROR_TYPE, VELKARN_EVENT_CONNECT_FAILED, {"4242", "ho\\x25\\x251me\\x0D\\x0A", "2"}),
        event(EVENTLOG_ERROR_TYPE, VELKARN_EVENT_ERROR_LINE, {"Failed to do it. Error: 5", "src/b/c.cpp:40"}),
        event(EVENTLOG_WARNING_TYPE, VELKARN_EVENT_EDGE_ENDED, {"home", "7"}),
    };
    EXPECT_EQ(reportedBy("lines"), expected);
}

// Past the burst, events are counted instead, and the count is reported ahead
// of the next event reported (here the stop, which is never left out).
TEST(EventReport, BeyondTheBudgetEventsAreCountedAndTheCountReported)
{
    const std::vector<ReportedEvent> events = reportedBy("budget");
    ASSERT_EQ(events.size(), eventBurst + 2);
    for (std::uint64_t i = 0; i < eventBurst; ++i)
        ASSERT_EQ(events[i], event(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_DISCONNECTED_WITHOUT_EDGE,
                                   {std::to_string(i)}));
    EXPECT_EQ(events[eventBurst], event(EVENTLOG_WARNING_TYPE, VELKARN_EVENT_EVENTS_LEFT_OUT, {"5"}));
    EXPECT_EQ(events[eventBurst + 1], event(EVENTLOG_INFORMATION_TYPE, VELKARN_EVENT_SERVICE_STOPPED));
}

}  // namespace
