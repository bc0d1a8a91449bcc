/*
 * Finds the session's settings file under the user's profile and picks the management port and
 * password out of it, line by line. The paths are filled in before the file is opened, so they are
 * set even when opening fails.
 */
#include "EdgeSettings.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace stand_in {

bool readEdgeSettings(const std::wstring& session, EdgeSettings& settings, std::string& why)
{
    // Asked with no buffer, the call returns the size needed, terminating null included.
    const DWORD size = GetEnvironmentVariableW(L"USERPROFILE", nullptr, 0);
    if (size == 0) {
        why = "no USERPROFILE";
        return false;
    }
    std::vector<wchar_t> profile(size);
    GetEnvironmentVariableW(L"USERPROFILE", profile.data(), size);
    settings.profileFolder = profile.data();
    settings.settingsFolder = settings.profileFolder + L"\\n3n";
    settings.settingsFile = settings.settingsFolder + L"\\" + session + L".conf";

    std::ifstream file(std::filesystem::path(settings.settingsFile));
    if (!file) {
        why = "no settings file (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    std::string section;
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Kept with its brackets and compared whole, so keys count only under a line that is
            // exactly "[management]".
            section = line;
            continue;
        }
        if (section != "[management]")
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        // Split at the first '=' with nothing trimmed, so a password may contain '=' or spaces.
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "port")
            settings.port = static_cast<unsigned short>(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "password")
            settings.password = value;
    }
    // Covers a missing port and one that is not a number, since both leave 0. A missing password
    // is no failure.
    if (settings.port == 0) {
        why = "no management port in the settings";
        return false;
    }
    return true;
}

}  // namespace stand_in
