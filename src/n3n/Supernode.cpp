/*
 * Picks the host and port the next edge is given: the Supernode setting when there is one,
 * otherwise the built-in host with defaultSupernodePort. chooseSupernode decides for a start and
 * refuses a setting it cannot use, while configuredSupernode only reports the choice. Both read
 * the setting anew at each call.
 */
#include "n3n/Supernode.h"

#include <windows.h>

#include "common/ClientText.h"
#include "common/ServiceSettings.h"
#include "n3n/N3NModule.h"

#ifndef VELKARN_SUPERNODE_HOST
// The .invalid domain is reserved and never resolves, so a build without a host of its own names
// no real supernode.
#define VELKARN_SUPERNODE_HOST "supernode.invalid"
#endif

namespace N3NHelper {

const char* const supernodeHost = VELKARN_SUPERNODE_HOST;

namespace {

std::string builtInSupernode()
{
    return std::string(supernodeHost) + ":" + defaultSupernodePort;
}

}  // namespace

bool chooseSupernode(std::string& hostAndPort, SupernodeSource& source)
{
    std::string value;
    LSTATUS code = ERROR_SUCCESS;
    const SupernodeSettingRead read = readSupernodeSetting(value, code);
    if (read == SupernodeSettingRead::Unset) {
        source = SupernodeSource::BuiltIn;
        hostAndPort = builtInSupernode();
        return true;
    }
    // From here on there is no way back to the built-in host: a setting that is unusable or
    // unreadable fails the call instead.
    source = SupernodeSource::Setting;
    if (read == SupernodeSettingRead::NotText || read == SupernodeSettingRead::TooLong) {
        LOG_ERROR("The Supernode setting is not a host name with an optional port: it is " +
                  std::string(read == SupernodeSettingRead::TooLong ? "too long" : "not a text value") +
                  "; no edge is started");
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    if (read == SupernodeSettingRead::Failed) {
        LOG_FAILED_CODE("Failed to read the Supernode setting. Error: ", static_cast<DWORD>(code));
        return false;
    }
    if (!parseSupernode(value, hostAndPort)) {
        LOG_ERROR("The Supernode setting \"" + escapeClientText(value) +
                  "\" is not a host name with an optional port 1-65535; no edge is started");
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    return true;
}

std::string configuredSupernode()
{
    std::string value;
    LSTATUS code = ERROR_SUCCESS;
    switch (readSupernodeSetting(value, code)) {
    case SupernodeSettingRead::Unset: return builtInSupernode();
    case SupernodeSettingRead::Read: {
        std::string hostAndPort;
        return parseSupernode(value, hostAndPort) ? hostAndPort : value;
    }
    // Covers NotText, TooLong and Failed, where there is no text to show.
    default: return std::string();
    }
}

}  // namespace N3NHelper
