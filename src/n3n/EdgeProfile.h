#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace N3NHelper {

// Who may use the edge's profile folder and its settings: SYSTEM and
// Administrators, nothing inherited. The settings hold the management password.
extern const char* const edgeProfileFolderSddl;
extern const char* const edgeSettingsFileSddl;

// A fresh management password: 192 bits from the system's random number
// generator, as hex. Empty, with the last error set, when none could be had.
std::string newManagementPassword();

// The edge's settings file for one start: its management port and password.
std::string edgeSettingsText(USHORT port, const std::string& password);

// Where the settings file of an edge lies, below the program directory (which
// ends with its separator).
std::wstring edgeSettingsPath(const std::wstring& programDirectory);

// The INFO line of a start of the service that found the settings file of an
// earlier run (one that was ended while its edge started) and removed it.
extern const char* const leftoverSettingsRemovedMessage;

// For the service's start: removes the settings file below this program's
// directory that an earlier run left behind, and says so. A service that is
// killed, or whose machine loses power, while an edge starts cannot delete it
// itself; the password in it was for an edge that is gone, but it is not left
// lying about.
void removeLeftoverSettings();

// An environment block (as GetEnvironmentStringsW gives it) with USERPROFILE
// set to the profile folder in place of any USERPROFILE it held.
std::vector<wchar_t> environmentWithProfile(const wchar_t* block,
                                            const std::wstring& profileFolder);

// The folder the edge takes as its user profile: it reads n3n\<session>.conf
// from there at its start and keeps its session folder there. The service hands
// the edge its management port and password through that file, which no one but
// SYSTEM and Administrators may read (a command line can be read by others); the
// file is deleted once the edge answered, or when its start failed.
class EdgeProfile {
public:
    EdgeProfile() = default;
    EdgeProfile(const EdgeProfile&) = delete;
    EdgeProfile& operator=(const EdgeProfile&) = delete;
    ~EdgeProfile() { removeSettings(); }

    // Writes the settings below the program directory. False after the ERROR line.
    bool write(const std::wstring& programDirectory, USHORT port, const std::string& password);
    // The service's environment with the profile folder as USERPROFILE.
    std::vector<wchar_t>& environment() { return environment_; }
    void removeSettings();

private:
    std::wstring settingsPath_;
    std::vector<wchar_t> environment_;
};

}  // namespace N3NHelper
