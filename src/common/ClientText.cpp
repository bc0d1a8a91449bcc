/*
 * Escapes bytes in one shared loop; the two public functions differ only in whether a backslash is
 * escaped too.
 */
#include "common/ClientText.h"

namespace {

std::string escapeBytes(const std::string& bytes, bool escapeBackslash)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        // Compared as unsigned, since a plain char above 0x7F may be negative and would pass as
        // below 0x20.
        const unsigned char value = static_cast<unsigned char>(byte);
        if (value < 0x20 || value == 0x7F || (escapeBackslash && byte == '\\')) {
            text += "\\x";
            // High digit first: a line feed, 0x0A, becomes \x0A.
            text += hexDigits[value >> 4];
            text += hexDigits[value & 0x0F];
        } else {
            text += byte;
        }
    }
    return text;
}

}  // namespace

std::string escapeClientText(const std::string& bytes)
{
    return escapeBytes(bytes, false);
}

std::string escapeFieldText(const std::string& bytes)
{
    return escapeBytes(bytes, true);
}
