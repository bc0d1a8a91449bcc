#pragma once

#include <string>

namespace N3NHelper {

// The build's supernode host, used when no Supernode setting is set.
extern const char* const supernodeHost;

enum class SupernodeSource { BuiltIn, Setting };

// The supernode the next edge is started against: the Supernode value when it
// is set, otherwise the build's default host and port. False after an ERROR line
// naming the value when it is set but unusable; the last error is then
// ERROR_INVALID_DATA (13), or the code of a failed read.
bool chooseSupernode(std::string& hostAndPort, SupernodeSource& source);

// The supernode the next edge would be started against, as chooseSupernode
// picks it but without a log line: a Supernode value that names none is given
// as it is set, one that cannot be read as empty text.
std::string configuredSupernode();

}  // namespace N3NHelper
