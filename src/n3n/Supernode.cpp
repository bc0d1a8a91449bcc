#include "n3n/Supernode.h"

#include <windows.h>

#include "common/ClientText.h"
#include "n3n/N3NModule.h"

#ifndef VELKARN_SUPERNODE_HOST
#define VELKARN_SUPERNODE_HOST "supernode.invalid"
#endif

namespace N3NHelper {

const char* const supernodeHost = VELKARN_SUPERNODE_HOST;

const char* const parametersKeyPath =
    "SYSTEM\\CurrentControlSet\\Services\\TralvoVelkarn\\Parameters";
const char* const supernodeValueName = "Supernode";
const char* const defaultSupernodePort = "27335";

namespace {

const size_t longestHostName = 253;
const size_t longestLabel = 63;
const unsigned long highestPort = 65535;
// Longer than any value parseSupernode accepts ("host:65535" and its NUL).
const DWORD settingBufferBytes = 512;

bool isLabelCharacter(char c)
{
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
        if (!validLabel(host.substr(start, dot == std::string::npos ? std::string::npos : dot - start)))
            return false;
        if (dot == std::string::npos)
            return true;
        start = dot + 1;
    }
}

bool validPort(const std::string& port)
{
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
    const std::string port = colon == std::string::npos ? defaultSupernodePort : text.substr(colon + 1);
    if (!validHostName(host) || !validPort(port))
        return false;
    hostAndPort = host + ":" + port;
    return true;
}

namespace {

enum class SettingRead { Unset, Read, NotText, TooLong, Failed };

// The Supernode value as set; code is the read's result where it failed.
SettingRead readSupernodeSetting(std::string& text, LSTATUS& code)
{
    char value[settingBufferBytes] = {};
    DWORD size = sizeof value;
    code = RegGetValueA(HKEY_LOCAL_MACHINE, parametersKeyPath, supernodeValueName, RRF_RT_REG_SZ,
                        nullptr, value, &size);
    switch (code) {
    case ERROR_SUCCESS: text = value; return SettingRead::Read;
    case ERROR_FILE_NOT_FOUND: return SettingRead::Unset;
    case ERROR_UNSUPPORTED_TYPE: return SettingRead::NotText;
    case ERROR_MORE_DATA: return SettingRead::TooLong;
    default: return SettingRead::Failed;
    }
}

std::string builtInSupernode()
{
    return std::string(supernodeHost) + ":" + defaultSupernodePort;
}

}  // namespace

bool chooseSupernode(std::string& hostAndPort, SupernodeSource& source)
{
    std::string value;
    LSTATUS code = ERROR_SUCCESS;
    const SettingRead read = readSupernodeSetting(value, code);
    if (read == SettingRead::Unset) {
        source = SupernodeSource::BuiltIn;
        hostAndPort = builtInSupernode();
        return true;
    }
    source = SupernodeSource::Setting;
    if (read == SettingRead::NotText || read == SettingRead::TooLong) {
        LOG_ERROR("The Supernode setting is not a host name with an optional port: it is " +
                  std::string(read == SettingRead::TooLong ? "too long" : "not a text value") +
                  "; no edge is started");
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    if (read == SettingRead::Failed) {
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
    case SettingRead::Unset: return builtInSupernode();
    case SettingRead::Read: {
        std::string hostAndPort;
        return parseSupernode(value, hostAndPort) ? hostAndPort : value;
    }
    default: return std::string();
    }
}

}  // namespace N3NHelper
