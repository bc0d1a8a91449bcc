/*
 * Turns typed text with backslash escapes into message bytes, and bytes into printable text. The
 * display form uses only escapes that unescapeMessage reads, so unescaping it gives the same bytes
 * back.
 */
#include "MessageText.h"

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string unescapeMessage(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the end stands for itself.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        switch (next) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '0': out += '\0'; break;
        case 'x':
            // Needs two hex digits: \x41 gives A, while \x4 stays as typed.
            if (i + 2 < text.size() + 0 && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
                out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
                i += 2;
            } else {
                out += "\\x";
            }
            break;
        default: out += next; break;
        }
    }
    return out;
}

std::string escapeForDisplay(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, since a negative char would index before digits.
    for (unsigned char c : bytes) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            // Byte 0x0A has the halves 0 and 10, shown as \x0A.
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
