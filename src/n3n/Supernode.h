#pragma once

#include <string>

namespace N3NHelper {

// Where an administrator names the supernode without a rebuild: the REG_SZ
// value "Supernode" ("host" or "host:port") under this key of HKEY_LOCAL_MACHINE,
// which only administrators may write.
extern const char* const parametersKeyPath;  // SYSTEM\CurrentControlSet\Services\TralvoVelkarn\Parameters
extern const char* const supernodeValueName;  // "Supernode"
extern const char* const defaultSupernodePort;  // "27335"
// The build's supernode host, used when no Supernode value is set.
extern const char* const supernodeHost;

// Whether the text names a supernode: a DNS host name (labels of letters, digits
// and hyphens, none starting or ending with a hyphen, at most 63 characters each,
// at most 253 in all) with an optional ":port" (1 to 65535). Fills hostAndPort
// with the port, the default one added where none was given.
bool parseSupernode(const std::string& text, std::string& hostAndPort);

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
