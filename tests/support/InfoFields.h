#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// The reply to "info" read as a launcher in C reads it: split at tabs, each
// field at its first '=', its value's \xHH decoded. In the reply's order.
std::vector<std::pair<std::string, std::string>> parseInfoFields(const std::string& reply);

// The same by key.
std::map<std::string, std::string> infoFieldsByKey(const std::string& reply);

}  // namespace testing_support
