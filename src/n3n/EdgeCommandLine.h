#pragma once

#include <string>

namespace N3NHelper {

extern const char* const edgeProgramRelativePath;  // "bin\n3n-edge.exe"
extern const char* const supernodePort;            // "27335"

// Quotes text as one argument that the C runtime and CommandLineToArgvW both
// split back into exactly that text.
std::string quoteArgument(const std::string& text);

// "<dir>bin\n3n-edge.exe" start tralvo -c <community> -l "<host>:27335"
std::string buildEdgeCommandLine(const std::string& programDirectory, const std::string& community,
                                 const std::string& supernodeHost);

}  // namespace N3NHelper
