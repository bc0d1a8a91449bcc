/*
 * Builds the UTF-16 command line that starts the edge. The community arrives as ANSI text, goes
 * through ansiToUtf16 and is then escaped by quoteArgument, since it may hold spaces, quotes or
 * backslashes. The program path and the supernode are put between plain quotes without escaping.
 */
#include "n3n/EdgeCommandLine.h"

#include <windows.h>

#include <climits>

namespace N3NHelper {

const char* const edgeProgramRelativePath = "bin\\n3n-edge.exe";

std::wstring widenAscii(const char* text)
{
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

std::wstring edgeProgramPath(const std::wstring& programDirectory)
{
    return programDirectory + widenAscii(edgeProgramRelativePath);
}

bool ansiToUtf16(const std::string& text, std::wstring& converted)
{
    converted.clear();
    if (text.empty())
        return true;
    if (text.size() > static_cast<size_t>(INT_MAX)) {
        // The conversion takes its length as an int. No system call has failed here, so the error
        // is set by hand.
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    const int size = static_cast<int>(text.size());
    // This call only measures; the second one fills the string.
    const int length =
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0)
        return false;
    converted.assign(static_cast<size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), size, &converted[0],
                            length) != length) {
        converted.clear();
        return false;
    }
    return true;
}

std::wstring quoteArgument(const std::wstring& text)
{
    std::wstring quoted = L"\"";
    size_t pendingBackslashes = 0;
    for (wchar_t c : text) {
        if (c == L'\\') {
            ++pendingBackslashes;
        } else if (c == L'"') {
            // Each pending backslash is doubled and one more escapes the quote: in a\"b one is
            // pending, so three are written before the quote.
            quoted.append(pendingBackslashes * 2 + 1, L'\\');
            quoted += c;
            pendingBackslashes = 0;
        } else {
            // Backslashes before an ordinary character are literal and stay single.
            quoted.append(pendingBackslashes, L'\\');
            quoted += c;
            pendingBackslashes = 0;
        }
    }
    // Backslashes before the closing quote would escape it; doubled they stay literal.
    quoted.append(pendingBackslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring buildEdgeCommandLine(const std::wstring& programDirectory,
                                  const std::wstring& community, const std::wstring& supernode)
{
    std::wstring commandLine = L"\"";
    commandLine += edgeProgramPath(programDirectory);
    commandLine += L"\" start tralvo -c ";
    commandLine += quoteArgument(community);
    commandLine += L" -l \"";
    // Must be text that parseSupernode accepted, which holds no quote or backslash.
    commandLine += supernode;
    commandLine += L"\"";
    return commandLine;
}

}  // namespace N3NHelper
