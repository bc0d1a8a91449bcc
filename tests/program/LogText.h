#pragma once

#include <string>
#include <vector>

namespace program_tests {

// One line as the service writes it to its log or its console:
// "[LEVEL]\t[source:line]\tmessage", on the console with the colour sequences
// of its level around it.
struct LogLine {
    bool wellFormed = false;
    std::string colour;  // the escape sequence in front, empty when none
    std::string level;   // INFO, WARN or ERROR
    std::string sourceFile;
    std::string message;
    bool reset = false;  // ends with the colour reset sequence
};

LogLine parseLogLine(const std::string& line);

// The lines of a process's captured output, without their line ends.
std::vector<std::string> outputLines(const std::string& output);

// Each line as its level and message ("ERROR Failed to open service. Error: 1060"),
// in order; a malformed line gives "<malformed: ...>".
std::vector<std::string> messagesOf(const std::vector<std::string>& lines);

// Whether `expected` occurs within `messages` in this order (other lines may lie between).
bool containsInOrder(const std::vector<std::string>& messages,
                     const std::vector<std::string>& expected);

}  // namespace program_tests
