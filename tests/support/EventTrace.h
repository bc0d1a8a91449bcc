#pragma once

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

// One event as a program reported it: its type, its id and its strings.
struct ReportedEvent {
    WORD type = 0;
    DWORD id = 0;
    std::vector<std::string> strings;
};

bool operator==(const ReportedEvent& a, const ReportedEvent& b);
void PrintTo(const ReportedEvent& event, std::ostream* out);
ReportedEvent event(WORD type, DWORD id, std::vector<std::string> strings = {});

// Under Wine, where the event log is a stub: the events in a process's Unix
// standard error, traced with WINEDEBUG "-all,fixme+advapi,+eventlog" (each
// call's "fixme:advapi:ReportEventA" line gives the type, the id and how many
// strings follow on lines of their own).
extern const char* const eventTraceChannels;
std::vector<ReportedEvent> eventsInWineTrace(const std::string& output);

// On Windows: the newest record of the Application log (0 when it cannot be
// read), and the events of a source after a record.
DWORD newestApplicationRecord();
std::vector<ReportedEvent> eventsInApplicationLog(const std::string& sourceName, DWORD after);

}  // namespace testing_support
