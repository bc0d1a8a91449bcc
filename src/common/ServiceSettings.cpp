/*
 * Reads the administrator's settings from the registry and checks their text. Reading and checking
 * are separate steps: readSupernodeSetting hands back the raw string, and parseSupernode splits it
 * at the colon, tests host and port, and joins them again. The timestamps setting is a number, so
 * its read also decides.
 */
#include "common/ServiceSettings.h"

#include "velkarn_client.h"

const char* const parametersKeyPath =
    "SYSTEM\\CurrentControlSet\\Services\\" VELKARN_SERVICE_NAME "\\Parameters";
const char* const supernodeValueName = "Supernode";
const char* const defaultSupernodePort = "27335";
const char* const logTimestampsValueName = "LogTimestamps";

namespace {

const size_t longestHostName = 253;
const size_t longestLabel = 63;
const unsigned long highestPort = 65535;
// Longer than any value parseSupernode accepts ("host:65535" and its NUL).
const DWORD settingBufferBytes = 512;

bool isLabelCharacter(char c)
{
    // Plain ASCII ranges, so the result depends on no locale and a byte above 127 is refused.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool validLabel(const std::string& label)
{
    if (label.empty() || label.size() > longestLabel || label.front() == '-' || label.back() == '-')
        return false;
    for (const char c : label)
        if (!isLabelCharacter(c))
            return false;
    return true;
}

bool validHostName(const std::string& host)
{
    if (host.empty() || host.size() > longestHostName)
        return false;
    size_t start = 0;
    for (;;) {
        const size_t dot = host.find('.', start);
        // A doubled or trailing dot yields an empty label, which validLabel refuses: "a." is cut
        // into "a" and "".
        if (!validLabel(host.substr(start, dot == std::string::npos ? std::string::npos : dot - start)))
            return false;
        if (dot == std::string::npos)
            return true;
        start = dot + 1;
    }
}

bool validPort(const std::string& port)
{
    // Five digits at most keep stoul far from overflow; refusing a leading zero rules out port 0
    // as well as "080".
    if (port.empty() || port.size() > 5 || port.front() == '0')
        return false;
    for (const char c : port)
        if (c < '0' || c > '9')
            return false;
    return std::stoul(port) <= highestPort;
}

}  // namespace

bool parseSupernode(const std::string& text, std::string& hostAndPort)
{
    const size_t colon = text.find(':');
    const std::string host = text.substr(0, colon);
    // Only a missing colon brings in the default port: "host" becomes "host:27335", while "host:"
    // has an empty port and fails. A second colon lands in the port text, where validPort refuses
    // it.
    const std::string port = colon == std::string::npos ? defaultSupernodePort : text.substr(colon + 1);
    if (!validHostName(host) || !validPort(port))
        return false;
    hostAndPort = host + ":" + port;
    return true;
}

SupernodeSettingRead readSupernodeSetting(std::string& text, LSTATUS& code)
{
    char value[settingBufferBytes] = {};
    DWORD size = sizeof value;
    code = RegGetValueA(HKEY_LOCAL_MACHINE, parametersKeyPath, supernodeValueName, RRF_RT_REG_SZ,
                        nullptr, value, &size);
    // text is filled only on success; the other outcomes leave it as the caller passed it.
    switch (code) {
    case ERROR_SUCCESS: text = value; return SupernodeSettingRead::Read;
    case ERROR_FILE_NOT_FOUND: return SupernodeSettingRead::Unset;
    case ERROR_UNSUPPORTED_TYPE: return SupernodeSettingRead::NotText;
    case ERROR_MORE_DATA: return SupernodeSettingRead::TooLong;
    default: return SupernodeSettingRead::Failed;
    }
}

bool logTimestampsConfigured()
{
    DWORD value = 0;
    DWORD size = sizeof value;
    return RegGetValueA(HKEY_LOCAL_MACHINE, parametersKeyPath, logTimestampsValueName,
                        RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS &&
           value == 1;
}

bool validLogTimestampsChoice(const std::string& choice)
{
    return choice.empty() || choice == "0" || choice == "1";
}
