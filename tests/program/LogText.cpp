/*
 * Captured output is cut into lines, each line is matched against the log format, and the
 * resulting level-and-message strings can be searched for an expected sequence.
 */
#include "LogText.h"

#include <regex>

namespace program_tests {

LogLine parseLogLine(const std::string& line)
{
    // The source group is greedy, so the last colon before the number splits it: "C:\a.cpp:12"
    // gives "C:\a.cpp". Colour and reset are optional independently, so a line with just one still
    // matches.
    static const std::regex format("^(\x1b\\[1;3[13]m)?\\[(INFO|WARN|ERROR)\\]\t"
                                   "\\[([^\t]*):(-?[0-9]+)\\]\t([^\x1b]*)(\x1b\\[0m)?$");
    LogLine parsed;
    std::smatch match;
    if (!std::regex_match(line, match, format))
        return parsed;
    parsed.wellFormed = true;
    parsed.colour = match[1].str();
    parsed.level = match[2].str();
    parsed.sourceFile = match[3].str();
    parsed.message = match[5].str();
    parsed.reset = match[6].matched;
    return parsed;
}

std::vector<std::string> outputLines(const std::string& output)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // A final line end adds no empty line, but blank lines between others stay: "a\r\n\r\nb" gives
    // "a", "", "b".
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> messagesOf(const std::vector<std::string>& lines)
{
    std::vector<std::string> messages;
    for (const std::string& line : lines) {
        const LogLine parsed = parseLogLine(line);
        messages.push_back(parsed.wellFormed ? parsed.level + " " + parsed.message
                                             : "<malformed: " + line + ">");
    }
    return messages;
}

bool containsInOrder(const std::vector<std::string>& messages,
                     const std::vector<std::string>& expected)
{
    // Each message satisfies at most one expected entry, so a duplicate must occur twice; an empty
    // expectation holds.
    size_t next = 0;
    for (const std::string& message : messages) {
        if (next < expected.size() && message == expected[next])
            ++next;
    }
    return next == expected.size();
}

}  // namespace program_tests
