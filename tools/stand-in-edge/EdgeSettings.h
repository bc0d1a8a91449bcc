#pragma once

#include <string>

namespace stand_in {

// The management settings the stock edge reads at its start from the
// session's file in its profile, %USERPROFILE%\n3n\<session>.conf: the
// [management] section's port and password.
struct EdgeSettings {
    std::wstring profileFolder;   // %USERPROFILE%
    std::wstring settingsFolder;  // <profile>\n3n
    std::wstring settingsFile;    // <profile>\n3n\<session>.conf
    unsigned short port = 0;
    std::string password;
};

// False, with the reason in why, when there is no profile, no file, or no port in it.
bool readEdgeSettings(const std::wstring& session, EdgeSettings& settings, std::string& why);

}  // namespace stand_in
