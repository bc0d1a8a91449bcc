#include "n3n/EdgeCommandLine.h"

namespace N3NHelper {

const char* const edgeProgramRelativePath = "bin\\n3n-edge.exe";
const char* const supernodePort = "27335";

std::string quoteArgument(const std::string& text)
{
    std::string quoted = "\"";
    size_t pendingBackslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            ++pendingBackslashes;
        } else if (c == '"') {
            quoted.append(pendingBackslashes * 2 + 1, '\\');
            quoted += c;
            pendingBackslashes = 0;
        } else {
            quoted.append(pendingBackslashes, '\\');
            quoted += c;
            pendingBackslashes = 0;
        }
    }
    // Backslashes before the closing quote would escape it; doubled they stay literal.
    quoted.append(pendingBackslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::string buildEdgeCommandLine(const std::string& programDirectory, const std::string& community,
                                 const std::string& supernodeHost)
{
    std::string commandLine = "\"";
    commandLine += programDirectory;
    commandLine += edgeProgramRelativePath;
    commandLine += "\" start tralvo -c ";
    commandLine += quoteArgument(community);
    commandLine += " -l \"";
    commandLine += supernodeHost;
    commandLine += ":";
    commandLine += supernodePort;
    commandLine += "\"";
    return commandLine;
}

}  // namespace N3NHelper
