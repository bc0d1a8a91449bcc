/*
 * Parses the reply to the info command into a velkarn_service_info. readInfoReply cuts the reply
 * at each TAB and each field at its first equals sign, then readField stores the value and returns
 * the field's bit. The bits collected show both a repeated field and a missing one. Bytes points
 * into the reply, so nothing is copied until decode writes a text into info.
 */
#include "InfoReply.h"

#include <cstring>

namespace velkarn_kit {

namespace {

const char unknownCommandReply[] = "Unknown Command!";

// A stretch of the reply: a key or a value, still escaped.
struct Bytes {
    const char* data;
    DWORD length;

    template <size_t N>
    bool is(const char (&text)[N]) const
    {
        return length == N - 1 && std::memcmp(data, text, N - 1) == 0;
    }
};

// Takes upper-case digits only, so an escape such as \x0a is refused while \x0A is decoded.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes an escaped value into text, NUL-terminated; false for a raw byte
// the form forbids, a broken escape or a value too long for the buffer.
bool decode(const Bytes& value, char* text, size_t size)
{
    size_t written = 0;
    for (DWORD i = 0; i < value.length; ++i) {
        // Unsigned, because a byte of 0x80 or more held in a signed char would be negative and
        // fail the control-byte test below.
        const unsigned char c = static_cast<unsigned char>(value.data[i]);
        char decoded = static_cast<char>(c);
        if (c == '\\') {
            // Four bytes must remain, counting the backslash, before the next three are read.
            if (value.length - i < 4 || value.data[i + 1] != 'x')
                return false;
            const int high = hexDigit(value.data[i + 2]);
            const int low = hexDigit(value.data[i + 3]);
            if (high < 0 || low < 0)
                return false;
            decoded = static_cast<char>(high * 16 + low);
            // The loop's own increment steps over the fourth byte of the escape.
            i += 3;
        } else if (c < 0x20 || c == 0x7F) {
            return false;
        }
        // Keeps one byte for the NUL, so a buffer of size 4 takes three characters. On a false
        // return the text may be left without its NUL.
        if (written + 1 >= size)
            return false;
        text[written++] = decoded;
    }
    text[written] = '\0';
    return true;
}

// A process id: decimal digits, at most 4294967295.
bool readProcessId(const Bytes& value, uint32_t& pid)
{
    // Ten digits reach at most 9999999999, which fits the 64-bit sum, so the range test after the
    // loop sees the true number.
    if (value.length == 0 || value.length > 10)
        return false;
    unsigned long long number = 0;
    for (DWORD i = 0; i < value.length; ++i) {
        if (value.data[i] < '0' || value.data[i] > '9')
            return false;
        number = number * 10 + static_cast<unsigned>(value.data[i] - '0');
    }
    if (number > 0xFFFFFFFFull)
        return false;
    pid = static_cast<uint32_t>(number);
    return true;
}

// One bit per known field. A new field needs its own bit and a larger shift in AllFields, or
// readInfoReply would not match the complete set.
enum Field : unsigned {
    State = 1u << 0,
    Community = 1u << 1,
    Pid = 1u << 2,
    Since = 1u << 3,
    Supernode = 1u << 4,
    Reached = 1u << 5,
    Address = 1u << 6,
    Failure = 1u << 7,
    FailedAt = 1u << 8,
    AllFields = (1u << 9) - 1,
};

// Reads one field of a known key into info; unknown keys are skipped.
// Returns the field's bit (0 for an unknown key) or false on a bad value.
bool readField(const Bytes& key, const Bytes& value, velkarn_service_info& info, unsigned& field)
{
    field = 0;
    if (key.is("state")) {
        field = State;
        if (value.is("connected"))
            info.connected = 1;
        else if (value.is("disconnected"))
            info.connected = 0;
        else
            return false;
        return true;
    }
    if (key.is("pid")) {
        field = Pid;
        return readProcessId(value, info.pid);
    }
    if (key.is("reached")) {
        field = Reached;
        if (value.is("yes"))
            info.reached = VELKARN_REACHED_YES;
        else if (value.is("no"))
            info.reached = VELKARN_REACHED_NO;
        else if (value.is("unknown"))
            info.reached = VELKARN_REACHED_UNKNOWN;
        else
            return false;
        return true;
    }
    struct Text {
        const char* key;
        Field field;
        char* text;
        size_t size;
    };
    // Built on each call because the entries point into the caller's info; each size is that of
    // the member's own array and bounds decode.
    const Text texts[] = {
        {"community", Community, info.community, sizeof info.community},
        {"since", Since, info.since, sizeof info.since},
        {"supernode", Supernode, info.supernode, sizeof info.supernode},
        {"address", Address, info.address, sizeof info.address},
        {"failure", Failure, info.failure, sizeof info.failure},
        {"failed_at", FailedAt, info.failed_at, sizeof info.failed_at},
    };
    for (const Text& text : texts) {
        if (key.length == std::strlen(text.key) &&
            std::memcmp(key.data, text.key, key.length) == 0) {
            field = text.field;
            return decode(value, text.text, text.size);
        }
    }
    // With field still 0, an unknown key adds nothing to seen, so it may also appear more than
    // once.
    return true;
}

}  // namespace

InfoReply readInfoReply(const char* reply, DWORD length, velkarn_service_info& info)
{
    if (length == sizeof unknownCommandReply - 1 &&
        std::memcmp(reply, unknownCommandReply, length) == 0)
        return InfoReply::UnknownCommand;
    // Saved around the memset, which clears the whole structure, the caller's size included. An
    // unknown command has returned before this and leaves info untouched.
    const uint32_t size = info.size;
    std::memset(&info, 0, sizeof info);
    info.size = size;
    unsigned seen = 0;
    DWORD start = 0;
    // The test admits start == length, so an empty reply or one ending in a TAB yields an empty
    // field and is Malformed. In "state=connected", a TAB and "pid=12", the fields start at 0 and
    // 16, and start then becomes 23, past the length of 22.
    while (start <= length) {
        DWORD end = start;
        while (end < length && reply[end] != '\t')
            ++end;
        // The first equals sign splits the field, so a value may contain further ones.
        const char* const separator =
            static_cast<const char*>(std::memchr(reply + start, '=', end - start));
        if (separator == nullptr)
            return InfoReply::Malformed;
        const Bytes key{reply + start, static_cast<DWORD>(separator - (reply + start))};
        const Bytes value{separator + 1, static_cast<DWORD>(reply + end - (separator + 1))};
        unsigned field = 0;
        // A repeated field is found only after its value has overwritten the first, so info is not
        // to be used after Malformed.
        if (!readField(key, value, info, field) || (seen & field) != 0)
            return InfoReply::Malformed;
        seen |= field;
        start = end + 1;
    }
    // The two fields of the example above give 1 + 4 = 5, not 511, and so are Malformed.
    return seen == AllFields ? InfoReply::Read : InfoReply::Malformed;
}

}  // namespace velkarn_kit
