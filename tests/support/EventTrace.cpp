/*
 * Collects the events a service reported, from either of two sources, into one comparable form of
 * type, id and strings. Under Wine they are parsed out of trace text, where a call line announces
 * how many string lines belong to it. On Windows they are read from the Application log, where the
 * record number taken beforehand by newestApplicationRecord separates new events from old ones.
 */
#include "EventTrace.h"

#include <regex>
#include <sstream>

#include "common/UniqueResource.h"

namespace testing_support {

// Everything off except the two channels whose lines eventsInWineTrace matches: the call itself
// and its strings.
const char* const eventTraceChannels = "-all,fixme+advapi,+eventlog";

ReportedEvent event(WORD type, DWORD id, std::vector<std::string> strings)
{
    return ReportedEvent{type, id, std::move(strings)};
}

bool operator==(const ReportedEvent& a, const ReportedEvent& b)
{
    return a.type == b.type && a.id == b.id && a.strings == b.strings;
}

// GoogleTest calls this to show an event in a failure message. The id is written in hex, and the
// stream is set back to decimal for what follows.
void PrintTo(const ReportedEvent& event, std::ostream* out)
{
    *out << "type " << event.type << " id 0x" << std::hex << event.id << std::dec << " {";
    for (const std::string& text : event.strings)
        *out << " \"" << text << "\"";
    *out << " }";
}

namespace {

// A string as Wine's trace writes it (L"..." with C escapes), back to its bytes.
std::string unescapeTrace(const std::string& text)
{
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes += text[i];
            continue;
        }
        const char next = text[++i];
        // Any other escaped character stands for itself, so a doubled backslash becomes one:
        // ev\\x25ent in the trace gives ev\x25ent.
        bytes += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
    }
    return bytes;
}

}  // namespace

// The events in the output of a child run with Wine's trace: each call's
// "fixme:advapi:ReportEventA" line gives type, id and how many strings follow
// on lines of their own.
std::vector<ReportedEvent> eventsInWineTrace(const std::string& output)
{
    static const std::regex call("fixme:advapi:ReportEventA \\([0-9A-Fa-f]+,0x([0-9a-f]+),0x[0-9a-f]+,"
                                 "0x([0-9a-f]+),[0-9A-Fa-f]+,0x([0-9a-f]+),");
    // The greedy group runs to the last quote of the line, so quotes within the string stay part
    // of it.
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
            // Set anew by each call line, so a string that never came for one event is not awaited
            // in the next.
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
    const UniqueEventLog log(OpenEventLogA(nullptr, "Application"));
    if (!log)
        return 0;
    DWORD oldest = 0;
    DWORD count = 0;
    const bool read =
        GetOldestEventLogRecord(log.get(), &oldest) && GetNumberOfEventLogRecords(log.get(), &count);
    // Record numbers run on from the oldest: oldest 101 with 50 records gives 150.
    return read && count > 0 ? oldest + count - 1 : 0;
}

// The events of the source in the Application log after record `after`.
std::vector<ReportedEvent> eventsInApplicationLog(const std::string& sourceName, DWORD after)
{
    std::vector<ReportedEvent> events;
    const UniqueEventLog log(OpenEventLogA(nullptr, "Application"));
    if (!log)
        return events;
    std::vector<BYTE> buffer(64 * 1024);
    for (;;) {
        DWORD read = 0;
        DWORD needed = 0;
        if (!ReadEventLogA(log.get(), EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &read, &needed)) {
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
                break;
            // The failed read returned no record, so the loop repeats it with the size asked for.
            // Any other error, the end of the log included, ends the reading.
            buffer.resize(needed);
            continue;
        }
        for (DWORD offset = 0; offset < read;) {
            const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + offset);
            // One read can return several records. The offset moves on before the filter below, so
            // that a skipped record is passed too.
            offset += record->Length;
            // The source name follows the fixed part of the record directly, ending in a null.
            const char* source = reinterpret_cast<const char*>(record + 1);
            if (record->RecordNumber <= after || std::string(source) != sourceName)
                continue;
            ReportedEvent event;
            event.type = record->EventType;
            event.id = record->EventID;
            const char* text = reinterpret_cast<const char*>(record) + record->StringOffset;
            // The strings lie one after another, each with its null: from "main" the next one
            // starts 5 bytes on.
            for (WORD i = 0; i < record->NumStrings; ++i, text += std::string(text).size() + 1)
                event.strings.push_back(text);
            events.push_back(event);
        }
    }
    return events;
}


}  // namespace testing_support
