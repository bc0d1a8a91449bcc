#pragma once

#include <string>

namespace N3NHelper {

extern const char* const edgeProgramRelativePath;  // "bin\n3n-edge.exe"

// ANSI text (the system's code page) as UTF-16. False, with the last error
// ERROR_NO_UNICODE_TRANSLATION (1113), when the bytes are not valid text in that
// code page: a lead byte without its trail byte would otherwise be converted
// together with the byte after it, swallowing a quote or backslash.
bool ansiToUtf16(const std::string& text, std::wstring& converted);

// ASCII text (a fixed name) widened byte by byte.
std::wstring widenAscii(const char* text);

// "<dir>bin\n3n-edge.exe": the program that is started, and the first argument.
std::wstring edgeProgramPath(const std::wstring& programDirectory);

// Quotes text as one argument that the C runtime and CommandLineToArgvW both
// split back into exactly that text.
std::wstring quoteArgument(const std::wstring& text);

// "<dir>bin\n3n-edge.exe" start tralvo -c <community> -l "<host>:<port>"
std::wstring buildEdgeCommandLine(const std::wstring& programDirectory,
                                  const std::wstring& community, const std::wstring& supernode);

}  // namespace N3NHelper
