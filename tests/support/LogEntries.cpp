/*
 * Turns log or console text into entries, and searches and compares those entries for the tests.
 * Both readers hand their text to entriesOf, which tries each line with parseLogLine and folds a
 * refused line into the entry before it. parseLogLine walks a line from left to right: time,
 * colour, level tag, source, message. Its helpers return a length or an offset, with 0 for "not
 * there", so each step starts where the last one ended. The search functions look at messages
 * alone, while containsInOrder compares the level too.
 */
#include "LogEntries.h"

#include <cctype>

#include "PipeClient.h"
#include "TestSupport.h"

namespace testing_support {

namespace {

const char* const levelTags[] = {"INFO", "WARN", "ERROR"};
const std::string colourReset = "\x1b[0m";

bool startsWith(const std::string& text, const std::string& start)
{
    // compare clips the range to the text's length, so a text shorter than the start is simply
    // unequal.
    return text.compare(0, start.size(), start) == 0;
}

// "\x1b[1;31m" and the like: ESC, '[', digits and semicolons, 'm'. Its length, or 0.
size_t colourLength(const std::string& line)
{
    if (!startsWith(line, "\x1b["))
        return 0;
    // Begins behind ESC and '['. For "\x1b[1;31m" the loop stops at index 6, the 'm', and the
    // length is 7.
    size_t end = 2;
    while (end < line.size() &&
           (std::isdigit(static_cast<unsigned char>(line[end])) || line[end] == ';'))
        ++end;
    return end < line.size() && line[end] == 'm' ? end + 1 : 0;
}

// "2026-12-16T18:00:45.123Z\t" at the line's start: its length with the tab, or 0.
size_t timestampLength(const std::string& line)
{
    const std::string shape = "0000-00-00T00:00:00.000Z\t";
    if (line.size() < shape.size())
        return 0;
    // A '0' in the shape stands for any digit and every other character for itself. Only the form
    // is checked, so a month 99 passes.
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (shape[i] == '0' ? !digit : line[i] != shape[i])
            return 0;
    }
    return shape.size();
}

// "[source:line]\t" at `at`, the source free of tabs; the offset after it, or 0.
size_t parseSource(const std::string& line, size_t at, LogEntry& entry)
{
    // `at` may equal the line's length, where nothing is left to compare and the result is 0. A
    // success returns at least at + 3, so 0 is free to mean failure.
    if (line.compare(at, 1, "[") != 0)
        return 0;
    const size_t end = line.find("]\t", at);
    if (end == std::string::npos)
        return 0;
    const std::string source = line.substr(at + 1, end - at - 1);
    // The last colon splits off the number, so a drive letter's colon stays in the name:
    // "C:\a.cpp:12" gives "C:\a.cpp" and 12.
    const size_t colon = source.find_last_of(':');
    if (colon == std::string::npos || source.find('\t') != std::string::npos)
        return 0;
    const std::string number = source.substr(colon + 1);
    // One leading minus is allowed, but a minus alone or an empty number is refused.
    const size_t digits = number.compare(0, 1, "-") == 0 ? 1 : 0;
    if (number.size() == digits)
        return 0;
    for (size_t i = digits; i < number.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(number[i])))
            return 0;
    }
    entry.sourceFile = source.substr(0, colon);
    entry.sourceLine = std::stoi(number);
    return end + 2;
}

// Lines as the logger writes them in text mode: every line feed, also one
// inside a message, became CR LF. A line that is no log line continues the
// message before it, or stands as an entry without a level when it comes first.
std::vector<LogEntry> entriesOf(const std::string& text)
{
    std::vector<LogEntry> entries;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line feed runs to the end of the text; start then lies past the
        // end and the loop finishes.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        LogEntry entry;
        // The text "[INFO]\t[a.cpp:1]\tone\r\ntwo\r\n" becomes a single entry with the message
        // "one\ntwo".
        if (parseLogLine(line, entry))
            entries.push_back(entry);
        else if (!entries.empty())
            entries.back().message += "\n" + line;
        else
            entries.push_back({"", line});  // kept, so that it shows
    }
    return entries;
}

}  // namespace

bool operator==(const LogEntry& a, const LogEntry& b)
{
    return a.level == b.level && a.message == b.message;
}

void PrintTo(const LogEntry& entry, std::ostream* out)
{
    *out << "[" << entry.level << "] \"" << escapeForDisplay(entry.message) << "\"";
}

LogEntry info(const std::string& message) { return {"INFO", message}; }
LogEntry warn(const std::string& message) { return {"WARN", message}; }
LogEntry error(const std::string& message) { return {"ERROR", message}; }

bool parseLogLine(const std::string& line, LogEntry& entry)
{
    // Filled apart from the caller's entry, which stays untouched when the line is refused at any
    // step.
    LogEntry parsed;
    const size_t time = timestampLength(line);
    // The length counts the tab: 25 characters matched, 24 kept.
    if (time > 0)
        parsed.timestamp = line.substr(0, time - 1);
    // Offset of the level tag: 0 for a bare line, 25 behind a time, 7 behind the colour
    // "\x1b[1;31m".
    const size_t colour = time + colourLength(line.substr(time));
    parsed.colour = line.substr(time, colour - time);
    for (const char* tag : levelTags) {
        const std::string open = std::string("[") + tag + "]\t";
        if (line.compare(colour, open.size(), open) != 0)
            continue;
        const size_t messageStart = parseSource(line, colour + open.size(), parsed);
        // No other tag can match at this offset, so a bad source part settles it.
        if (messageStart == 0)
            return false;
        parsed.level = tag;
        parsed.message = line.substr(messageStart);
        // The size is tested first because the subtraction would wrap round for a message shorter
        // than the reset sequence.
        parsed.reset = parsed.message.size() >= colourReset.size() &&
                       parsed.message.compare(parsed.message.size() - colourReset.size(),
                                              std::string::npos, colourReset) == 0;
        if (parsed.reset)
            parsed.message.resize(parsed.message.size() - colourReset.size());
        // Client bytes reach a line escaped, so an escape character in a
        // message means a torn or foreign line.
        if (parsed.message.find('\x1b') != std::string::npos)
            return false;
        entry = parsed;
        return true;
    }
    return false;
}

// A message of several lines may be read while only its first lines are complete; the entry then
// holds those lines, and a later read shows the rest.
std::vector<LogEntry> readLogEntries(const std::string& path)
{
    std::string bytes = readFileBytes(path);
    // A line the program is writing at this moment has no line end yet.
    const size_t lastLineEnd = bytes.find_last_of('\n');
    // Without any line feed nothing is complete and all bytes go; otherwise the last line feed
    // itself stays.
    bytes.erase(lastLineEnd == std::string::npos ? 0 : lastLineEnd + 1);
    return entriesOf(bytes);
}

std::vector<LogEntry> consoleEntries(const std::string& output)
{
    return entriesOf(output);
}

bool MessageMatch::matches(const std::string& message) const
{
    return wholeMessage ? message == text : startsWith(message, text);
}

MessageMatch startingWith(const std::string& text)
{
    MessageMatch match(text);
    match.wholeMessage = false;
    return match;
}

int findEntry(const std::vector<LogEntry>& entries, const MessageMatch& match, size_t from)
{
    // A `from` at or past the end finds nothing and gives -1, so a mark taken as the entry count
    // is a valid start.
    for (size_t i = from; i < entries.size(); ++i) {
        if (match.matches(entries[i].message))
            return static_cast<int>(i);
    }
    return -1;
}

int countEntries(const std::vector<LogEntry>& entries, const MessageMatch& match, size_t from)
{
    int count = 0;
    for (size_t i = from; i < entries.size(); ++i) {
        if (match.matches(entries[i].message))
            ++count;
    }
    return count;
}

::testing::AssertionResult containsInOrder(const std::vector<LogEntry>& entries,
                                           const std::vector<LogEntry>& expected)
{
    size_t from = 0;
    for (const LogEntry& entry : expected) {
        // The message converts to a match on the whole text, so a mere beginning is not enough
        // here.
        const int at = findEntry(entries, entry.message, from);
        if (at < 0)
            return ::testing::AssertionFailure()
                   << "missing in order: " << ::testing::PrintToString(entry);
        // The first entry with this message decides. If WARN "a" comes before INFO "a", expecting
        // INFO "a" fails at the WARN and does not search on.
        if (!(entries[static_cast<size_t>(at)] == entry))
            return ::testing::AssertionFailure()
                   << "in order " << ::testing::PrintToString(entry) << " but found "
                   << ::testing::PrintToString(entries[static_cast<size_t>(at)]);
        // Moves past the entry found, so a message expected twice needs two entries.
        from = static_cast<size_t>(at) + 1;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace testing_support
