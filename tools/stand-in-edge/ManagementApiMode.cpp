#include "ManagementApiMode.h"

#include "ApiServer.h"
#include "DescriptorText.h"
#include "EdgeSettings.h"

namespace stand_in {

int runManagementApi(const ManagementApiMode& mode,
                     const std::function<void(const std::string&)>& record)
{
    EdgeSettings settings;
    std::string why;
    if (!readEdgeSettings(mode.session, settings, why)) {
        record("error settings " + why + "\n");
        return 2;
    }
    // The file is deleted once the edge answered: what it was given is seen now or never.
    record("settings-port " + std::to_string(settings.port) + "\n" +
           "sddl-profile-folder " + ownerAndDaclSddl(settings.profileFolder) + "\n" +
           "sddl-settings-folder " + ownerAndDaclSddl(settings.settingsFolder) + "\n" +
           "sddl-settings-file " + ownerAndDaclSddl(settings.settingsFile) + "\n");

    ApiServer server;
    int error = 0;
    if (!server.listen(settings.port, error)) {
        record("error listen " + std::to_string(error) + "\n");
        return 2;
    }
    ApiState state;
    state.supernode = mode.supernode;
    // A password given in the mode replaces the file's, so a caller using the one from the file is
    // refused.
    const std::string& password = mode.passwordGiven ? mode.password : settings.password;
    // The lifetime counts from here, once the port is open.
    const ULONGLONG started = GetTickCount64();
    const bool stopped = server.serve(
        password, state,
        [&](const ApiAnswer& answer) {
            // "-" holds the method's place when none was read, so the words after it keep their
            // positions. A typical line is "api set_verbose password accepted params [4]".
            std::string line = "api " + (answer.method.empty() ? std::string("-") : answer.method) +
                               " password " + passwordSeenText(answer.password);
            if (!answer.params.empty())
                line += " params " + answer.params;
            record(line + "\n");
        },
        [&] { return GetTickCount64() - started < mode.lifetimeMs; });
    if (!stopped) {
        record("timed out\n");
        return 4;
    }
    record("ended\n");
    return 1;
}

}  // namespace stand_in
