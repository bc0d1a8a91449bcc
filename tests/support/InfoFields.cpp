/*
 * Splits a tab-separated reply into key and value pairs, and builds a lookup by key on top of that
 * ordered list.
 */
#include "InfoFields.h"

#include "MessageText.h"

namespace testing_support {

std::vector<std::pair<std::string, std::string>> parseInfoFields(const std::string& reply)
{
    // An empty reply still yields one field, with an empty key and an empty value.
    std::vector<std::pair<std::string, std::string>> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = reply.find('\t', start);
        const std::string field =
            reply.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        // Without '=' the whole field becomes the key and its value is empty; "a=b=c" gives key
        // "a" and value "b=c".
        const size_t equals = field.find('=');
        // A value holds no backslash but its escapes' own, so the pipe client's
        // decoding is the launcher's.
        fields.emplace_back(field.substr(0, equals),
                            equals == std::string::npos
                                ? std::string()
                                : unescapeMessage(field.substr(equals + 1)));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

std::map<std::string, std::string> infoFieldsByKey(const std::string& reply)
{
    std::map<std::string, std::string> byKey;
    // A key that occurs twice keeps its last value.
    for (const auto& field : parseInfoFields(reply))
        byKey[field.first] = field.second;
    return byKey;
}

}  // namespace testing_support
