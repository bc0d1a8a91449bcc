/*
 * Takes the raw text of one HTTP request apart and builds the whole HTTP reply to it, without
 * touching a socket. A caller collects bytes until wholeRequest reports a length, then hands that
 * much to answerRequest, which picks method, params and id out of the JSON body, checks the
 * password and chooses the reply. ApiState carries over between requests: set_verbose writes its
 * verbosity and get_verbose reads it back. The JSON is searched as text, not parsed, so only flat
 * requests are understood.
 */
#include "ApiAnswers.h"

#include <cctype>
#include <cstdlib>

namespace stand_in {

namespace {

const char* const headerEnd = "\r\n\r\n";

// The value of the header (name matched without regard to case), or "".
std::string headerValue(const std::string& headers, const std::string& name)
{
    size_t lineStart = 0;
    while (lineStart < headers.size()) {
        size_t lineEnd = headers.find("\r\n", lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = headers.size();
        const std::string line = headers.substr(lineStart, lineEnd - lineStart);
        const size_t colon = line.find(':');
        // The colon must stand exactly where the name would end, so the loop below stays inside
        // both strings. "Content-Length: 12" has its colon at 14, the length of "Content-Length";
        // a line without a colon gives npos and is passed over.
        if (colon == name.size()) {
            bool same = true;
            for (size_t i = 0; i < colon && same; ++i)
                same = std::tolower(static_cast<unsigned char>(line[i])) ==
                       std::tolower(static_cast<unsigned char>(name[i]));
            if (same) {
                // A header holding nothing but spaces reads as "", the same as an absent one.
                const size_t value = line.find_first_not_of(' ', colon + 1);
                return value == std::string::npos ? std::string() : line.substr(value);
            }
        }
        // Steps over the line break. After a last line without one this lands past the end, which
        // finishes the loop.
        lineStart = lineEnd + 2;
    }
    return std::string();
}

// Base64 text to bytes; stops at the first byte that is not of the alphabet.
std::string base64Decode(const std::string& text)
{
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        const size_t digit = alphabet.find(c);
        if (digit == std::string::npos)
            break;
        // Each digit adds 6 bits at the bottom, and a byte leaves from the top once 8 are held.
        // For "YTpi" (24, 19, 41, 34) the second digit makes 12 bits: 'a' goes out and 4 stay; the
        // third completes ':' and leaves 2, the fourth completes 'b'. Bytes already taken stay in
        // value above the counted bits, and the mask cuts them off.
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    // Leftover bits that fill no byte are dropped, which is what padded text needs: '=' is not in
    // the alphabet and ends the loop.
    return bytes;
}

PasswordSeen checkPassword(const std::string& headers, const std::string& password)
{
    const std::string authorization = headerValue(headers, "Authorization");
    if (authorization.empty())
        return PasswordSeen::None;
    const std::string scheme = "Basic ";
    // The scheme must match exactly, case and single space included. Another scheme counts as
    // Refused, not None, because a header was sent.
    if (authorization.compare(0, scheme.size(), scheme) != 0)
        return PasswordSeen::Refused;
    // "user:password"; the user name is ignored.
    const std::string credentials = base64Decode(authorization.substr(scheme.size()));
    // Split at the first colon, so a password may itself hold colons: "u:a:b" gives "a:b".
    const size_t colon = credentials.find(':');
    if (colon == std::string::npos || credentials.substr(colon + 1) != password)
        return PasswordSeen::Refused;
    return PasswordSeen::Accepted;
}

// A member of flat JSON as written: a string's contents, or the text up to the
// next ',' or '}' (a number, or an array without commas).
std::string jsonMember(const std::string& json, const std::string& key)
{
    // The opening quote keeps "id" from matching the tail of a longer key, and the colon must
    // follow the closing quote directly. The first match in the text wins, at whatever depth it
    // stands.
    const std::string quoted = "\"" + key + "\":";
    const size_t at = json.find(quoted);
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + quoted.size();
    if (start < json.size() && json[start] == '"') {
        const size_t end = json.find('"', start + 1);
        return end == std::string::npos ? std::string() : json.substr(start + 1, end - start - 1);
    }
    const size_t end = json.find_first_of(",}", start);
    return json.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string httpReply(int status, const char* contentType, const std::string& body)
{
    // Content-Length is counted from the body itself, so the two cannot disagree.
    return "HTTP/1.1 " + std::to_string(status) + " result\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The result goes in as written and must already be JSON, while the id is put in quotes even if it
// came as a number: id 7 with result 2 gives {"jsonrpc":"2.0","id":"7","result":2}.
std::string resultReply(const std::string& id, const std::string& result)
{
    return httpReply(200, "application/json",
                     "{\"jsonrpc\":\"2.0\",\"id\":\"" + id + "\",\"result\":" + result + "}");
}

std::string unauthorisedReply()
{
    // Put together by hand because httpReply has no place for the WWW-Authenticate header.
    const std::string body = "unauthorised\n";
    return "HTTP/1.1 401 unauth\r\nContent-Type: text/plain\r\nWWW-Authenticate: Basic "
           "realm=\"n3n\"\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

const char* passwordSeenText(PasswordSeen seen)
{
    switch (seen) {
    case PasswordSeen::Accepted: return "accepted";
    case PasswordSeen::Refused: return "refused";
    case PasswordSeen::None: break;
    }
    return "none";
}

bool wholeRequest(const std::string& bytes, std::size_t& length)
{
    const size_t end = bytes.find(headerEnd);
    if (end == std::string::npos)
        return false;
    const size_t bodyStart = end + 4;
    // Only the part before the blank line is searched, so body text cannot pass for a header.
    // Without a Content-Length the body counts as empty.
    const std::string declared = headerValue(bytes.substr(0, end), "Content-Length");
    const size_t bodyLength = declared.empty() ? 0 : std::strtoul(declared.c_str(), nullptr, 10);
    // The subtraction cannot wrap, since the marker was found and bytes therefore reach at least
    // to bodyStart. With the marker at 60 and 20 declared, the body starts at 64 and the request
    // is whole at 84 bytes; more bytes than that are allowed but not counted in length.
    if (bytes.size() - bodyStart < bodyLength)
        return false;
    length = bodyStart + bodyLength;
    return true;
}

ApiAnswer answerRequest(const std::string& request, const std::string& password, ApiState& state)
{
    ApiAnswer answer;
    const size_t end = request.find(headerEnd);
    const std::string headers = request.substr(0, end);
    const std::string body = end == std::string::npos ? std::string() : request.substr(end + 4);
    answer.method = jsonMember(body, "method");
    answer.params = jsonMember(body, "params");
    answer.password = checkPassword(headers, password);
    const std::string id = jsonMember(body, "id");
    // The other methods are answered whatever password came; answer.password still tells what was
    // seen. A refused call returns before it can change state.
    const bool needsPassword = answer.method == "set_verbose" || answer.method == "stop";
    if (needsPassword && answer.password != PasswordSeen::Accepted) {
        answer.reply = unauthorisedReply();
        return answer;
    }

    if (answer.method == "get_verbose") {
        answer.reply = resultReply(id, std::to_string(state.verbosity));
    } else if (answer.method == "set_verbose") {
        // "[level]"
        if (answer.params.size() > 1 && answer.params[0] == '[')
            state.verbosity = static_cast<unsigned>(std::strtoul(answer.params.c_str() + 1, nullptr, 0));
        // Replies with the level now held: params "[4]" have just made it 4, while params that do
        // not open with '[' left it as it was.
        answer.reply = resultReply(id, std::to_string(state.verbosity));
    } else if (answer.method == "stop") {
        // Only a flag: ending is left to the caller, which can still send this reply first.
        answer.stopAccepted = true;
        answer.reply = resultReply(id, "0");
    } else if (answer.method == "get_info") {
        answer.reply = resultReply(
            id, "{\"version\":\"stand-in\",\"builddate\":\"\",\"is_edge\":1,\"is_supernode\":0,"
                "\"macaddr\":\"\",\"ip4addr\":\"0.0.0.0\",\"sockaddr\":\"\"}");
    } else if (answer.method == "get_supernodes") {
        // Still waiting for the supernode's answer: current 2.
        answer.reply = resultReply(id, "[{\"version\":\"\",\"purgeable\":0,\"current\":2,\"macaddr\":\"\","
                                       "\"sockaddr\":\"" +
                                           state.supernode +
                                           "\",\"selection\":\"\",\"last_seen\":0,\"uptime\":0}]");
    } else {
        // A body without a method ends here too, as its method is empty.
        answer.reply = httpReply(404, "text/plain", "Unknown method\n");
    }
    return answer;
}

}  // namespace stand_in
