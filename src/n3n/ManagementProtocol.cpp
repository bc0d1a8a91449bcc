/*
 * Builds the HTTP requests for the edge's management port and takes the replies apart, working on
 * strings alone without touching a socket. jsonRpcRequest wraps a method and its parameters in a
 * POST, with the password passed through base64Encode. parseHttpReply works on a growing buffer:
 * it is called again with more bytes while it answers Incomplete. The body it yields suits
 * jsonField and supernodeAnswered, which search the text for a pattern instead of parsing JSON. No
 * state is kept between calls.
 */
#include "n3n/ManagementProtocol.h"

#include <cstdlib>

namespace N3NHelper {

namespace {

const char* const base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The prefix must be given in lower case, since only the text's letters are folded. A text that
// ends inside the prefix does not match.
bool startsWithIgnoringCase(const std::string& text, size_t at, const char* prefix)
{
    for (size_t i = 0; prefix[i] != '\0'; ++i) {
        if (at + i >= text.size())
            return false;
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

}  // namespace

std::string base64Encode(const std::string& bytes)
{
    std::string encoded;
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Without the casts to unsigned char, a byte of 0x80 or more would be sign-extended and
        // overwrite its neighbours' bits.
        const unsigned value = (static_cast<unsigned char>(bytes[i]) << 16) |
                               (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                               static_cast<unsigned char>(bytes[i + 2]);
        encoded += base64Alphabet[(value >> 18) & 63];
        encoded += base64Alphabet[(value >> 12) & 63];
        encoded += base64Alphabet[(value >> 6) & 63];
        encoded += base64Alphabet[value & 63];
    }
    // One or two bytes can be left; the missing ones count as zero bits and '=' fills the group to
    // four. "M" gives "TQ==", "Ma" gives "TWE=".
    const size_t left = bytes.size() - i;
    if (left > 0) {
        unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2)
            value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        encoded += base64Alphabet[(value >> 18) & 63];
        encoded += base64Alphabet[(value >> 12) & 63];
        encoded += left == 2 ? base64Alphabet[(value >> 6) & 63] : '=';
        encoded += '=';
    }
    return encoded;
}

// The method and params go into the body as they are, so both must already be valid at their place
// in the JSON.
std::string jsonRpcRequest(const std::string& method, const std::string& params,
                           const std::string& password)
{
    std::string body = "{\"jsonrpc\":\"2.0\",\"id\":\"1\",\"method\":\"" + method + "\"";
    if (!params.empty())
        body += ",\"params\":" + params;
    body += "}";
    std::string request = "POST /v1 HTTP/1.1\r\nHost: [::1]\r\n";
    if (!password.empty())
        request += "Authorization: Basic " + base64Encode("velkarn:" + password) + "\r\n";
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    return request;
}

ReplyParse parseHttpReply(const std::string& bytes, HttpReply& reply)
{
    // Until the blank line after the headers has arrived nothing is judged, so even a wrong start
    // counts as Incomplete.
    const size_t headerEnd = bytes.find("\r\n\r\n");
    if (headerEnd == std::string::npos)
        return ReplyParse::Incomplete;
    // "HTTP/1.1 200 ..."
    if (bytes.compare(0, 5, "HTTP/") != 0)
        return ReplyParse::Malformed;
    const size_t space = bytes.find(' ');
    if (space == std::string::npos || space > headerEnd || space + 4 > bytes.size())
        return ReplyParse::Malformed;
    int status = 0;
    for (size_t i = space + 1; i < space + 4; ++i) {
        if (bytes[i] < '0' || bytes[i] > '9')
            return ReplyParse::Malformed;
        status = status * 10 + (bytes[i] - '0');
    }
    // Stays -1 when no Content-Length is found, which makes the reply Malformed; a length of 0 is
    // a valid empty body.
    long long length = -1;
    // Neither find can fail, because the line break at headerEnd is still ahead. After the last
    // header the position becomes headerEnd + 2, which ends the loop.
    for (size_t line = bytes.find("\r\n") + 2; line < headerEnd;
         line = bytes.find("\r\n", line) + 2) {
        if (startsWithIgnoringCase(bytes, line, "content-length:")) {
            size_t at = line + 15;
            while (at < headerEnd && bytes[at] == ' ')
                ++at;
            length = 0;
            if (at >= headerEnd || bytes[at] < '0' || bytes[at] > '9')
                return ReplyParse::Malformed;
            for (; at < headerEnd && bytes[at] >= '0' && bytes[at] <= '9'; ++at) {
                length = length * 10 + (bytes[at] - '0');
                // Checked after each digit, so length cannot overflow: 1048576 passes, 1048577 is
                // refused.
                if (length > 1 << 20)
                    return ReplyParse::Malformed;
            }
        }
    }
    if (length < 0)
        return ReplyParse::Malformed;
    const size_t bodyStart = headerEnd + 4;
    // Bytes after the announced length are ignored. The caller's reply is written only once the
    // whole body is there.
    if (bytes.size() < bodyStart + static_cast<size_t>(length))
        return ReplyParse::Incomplete;
    reply.status = status;
    reply.body = bytes.substr(bodyStart, static_cast<size_t>(length));
    return ReplyParse::Complete;
}

bool jsonField(const std::string& json, const std::string& key, std::string& value)
{
    const std::string quotedKey = "\"" + key + "\":";
    const size_t at = json.find(quotedKey);
    if (at == std::string::npos)
        return false;
    size_t start = at + quotedKey.size();
    if (start < json.size() && json[start] == '"') {
        const size_t end = json.find('"', start + 1);
        if (end == std::string::npos)
            return false;
        value = json.substr(start + 1, end - start - 1);
        return true;
    }
    // An unquoted value runs to the next comma or closing bracket: {"pid":42} gives "42". An empty
    // one counts as absent, while an empty quoted string is found.
    size_t end = start;
    while (end < json.size() && json[end] != ',' && json[end] != '}' && json[end] != ']')
        ++end;
    value = json.substr(start, end - start);
    return !value.empty();
}

// The comma or brace after the 1 is part of the search, so a value such as 10 does not match.
bool supernodeAnswered(const std::string& supernodesJson)
{
    // "current" is 1 for the supernode in use once it answered, 2 while the
    // edge still waits for it.
    return supernodesJson.find("\"current\":1,") != std::string::npos ||
           supernodesJson.find("\"current\":1}") != std::string::npos;
}

}  // namespace N3NHelper
