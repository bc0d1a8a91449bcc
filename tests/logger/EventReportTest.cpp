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
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "SystemReadBack.h"
#include "TestSupport.h"
#include "common/EventLog.h"
#include "common/Logger.h"

namespace {

using namespace testing_support;

const char* const sourceName = "TralvoVelkarn";
const char* const scenarioVariable = "VELKARN_EVENT_CHILD";
const char* const directoryVariable = "VELKARN_EVENT_CHILD_DIR";
// The trace of the calls and of their strings, nothing else of Wine's.
const char* const wineTrace = "-all,fixme+advapi,+eventlog";

struct ReportedEvent {
    WORD type = 0;
    DWORD id = 0;
    std::vector<std::string> strings;
};

bool operator==(const ReportedEvent& a, const ReportedEvent& b)
{
    return a.type == b.type && a.id == b.id && a.strings == b.strings;
}

void PrintTo(const ReportedEvent& event, std::ostream* out)
{
    *out << "type " << event.type << " id 0x" << std::hex << event.id << std::dec << " {";
    for (const std::string& text : event.strings)
        *out << " \"" << text << "\"";
    *out << " }";
}

// A string as Wine's trace writes it (L"..." with C escapes), back to its bytes.
std::string unescapeTrace(const std::string& text)
{
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes += text[i];
            continue;
        }
        const char next = text[++i];
        bytes += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
    }
    return bytes;
}

// The events in the output of a child run with Wine's trace: each call's
// "fixme:advapi:ReportEventA" line gives type, id and how many strings follow
// on lines of their own.
std::vector<ReportedEvent> eventsInWineTrace(const std::string& output)
{
    static const std::regex call("fixme:advapi:ReportEventA \\([0-9A-Fa-f]+,0x([0-9a-f]+),0x[0-9a-f]+,"
                                 "0x([0-9a-f]+),[0-9A-Fa-f]+,0x([0-9a-f]+),");
    static const std::regex text(":(err|warn|trace):eventlog:ReportEventW L\"(.*)\"\\r?$");
    std::vector<ReportedEvent> events;
    size_t stringsToCome = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, call)) {
            ReportedEvent event;
            event.type = static_cast<WORD>(std::stoul(match[1].str(), nullptr, 16));
            event.id = static_cast<DWORD>(std::stoul(match[2].str(), nullptr, 16));
            stringsToCome = std::stoul(match[3].str(), nullptr, 16);
            events.push_back(event);
        } else if (stringsToCome > 0 && std::regex_search(line, match, text)) {
            events.back().strings.push_back(unescapeTrace(match[2].str()));
            --stringsToCome;
        }
    }
    return events;
}

// The newest record of the Application log, 0 when it cannot be read.
DWORD newestApplicationRecord()
{
    const HANDLE log = OpenEventLogA(nullptr, "Application");
    if (log == nullptr)
        return 0;
    DWORD oldest = 0;
    DWORD count = 0;
    const bool read = GetOldestEventLogRecord(log, &oldest) && GetNumberOfEventLogRecords(log, &count);
    CloseEventLog(log);
    return read && count > 0 ? oldest + count - 1 : 0;
}

// The events of the source in the Application log after record `after`.
std::vector<ReportedEvent> eventsInApplicationLog(DWORD after)
{
    std::vector<ReportedEvent> events;
    const HANDLE log = OpenEventLogA(nullptr, "Application");
    if (log == nullptr)
        return events;
    std::vector<BYTE> buffer(64 * 1024);
    for (;;) {
        DWORD read = 0;
        DWORD needed = 0;
        if (!ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &read, &needed)) {
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
                break;
            buffer.resize(needed);
            continue;
        }
        for (DWORD offset = 0; offset < read;) {
            const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + offset);
            offset += record->Length;
            const char* source = reinterpret_cast<const char*>(record + 1);
            if (record->RecordNumber <= after || std::string(source) != sourceName)
                continue;
            ReportedEvent event;
            event.type = record->EventType;
            event.id = record->EventID;
            const char* text = reinterpret_cast<const char*>(record) + record->StringOffset;
            for (WORD i = 0; i < record->NumStrings; ++i, text += std::string(text).size() + 1)
                event.strings.push_back(text);
            events.push_back(event);
        }
    }
    CloseEventLog(log);
    return events;
}

// The Unix path of a file, as Wine maps it; empty when not under Wine.
std::string unixPath(const std::string& path)
{
    using UnixFileName = char*(CDECL*)(LPCWSTR);
    const auto convert = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    std::wstring wide(path.begin(), path.end());
    char* converted = convert != nullptr ? convert(wide.c_str()) : nullptr;
    const std::string text = converted != nullptr ? converted : "";
    HeapFree(GetProcessHeap(), 0, converted);
    return text;
}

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
        const std::string script = "WINEDEBUG=" + std::string(wineTrace) +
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
    return runningUnderWine() ? eventsInWineTrace(child.output) : eventsInApplicationLog(mark);
}

ReportedEvent event(WORD type, DWORD id, std::vector<std::string> strings = {})
{
    return ReportedEvent{type, id, std::move(strings)};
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
        ASSERT_TRUE(openEventSource(sourceName)) << GetLastError();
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
        ASSERT_TRUE(openEventSource(sourceName)) << GetLastError();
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
