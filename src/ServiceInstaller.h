#pragma once

#include <windows.h>

#include <array>
#include <string>

namespace Velkarn {

// What the registration tells an administrator the service is for.
extern const char* const serviceDescription;

// Registers the executable as an auto-start LocalSystem service with its
// description and restart-on-failure actions, and starts it; an existing
// registration is removed and replaced once. Before that, registers the event
// source of the same name with the executable's message table. Warns first when
// others may change the installation's files. True when every step succeeded.
bool installService(const std::string& name, const std::string& executablePath,
                    const std::string& programDirectory);

// The settings configureService would store, checked as it checks them and
// nothing changed: false, with the refusal logged, for a malformed supernode
// or a timestamps choice other than "", "0" or "1".
bool checkSettings(const std::string& supernode, const std::string& logTimestamps);

// What a package that registered the service itself cannot express: sets the
// failure actions of the registered service `name` (never creating it) and,
// when `supernode` is not empty, stores it as the Supernode setting, after
// checking it the way the service does at every connect; when `logTimestamps`
// is "0" or "1", stores it as the LogTimestamps setting. Warns like
// installService where the system keeps no failure actions. True when every
// step succeeded; a malformed supernode or timestamps choice changes nothing.
bool configureService(const std::string& name, const std::string& supernode,
                      const std::string& logTimestamps = "");

// What configureService opens the registration for: changing its
// configuration, and starting it, which the service manager asks of whoever
// sets failure actions that restart the service.
extern const DWORD configureServiceAccess;

// Stops the service, waits for it to stop, and deletes its registration; then
// deletes the event source of the same name, if there is one. True when both
// registrations are gone.
bool removeService(const std::string& name);

// The image path the service is registered with: the full path in double
// quotes, so a path with spaces cannot be taken for a shorter program.
std::string quotedImagePath(const std::string& executablePath);

// The failure actions the service is registered with: restart after 5 s,
// 10 s and 60 s, the failure count reset after one day. The structure points
// into `actions`, which must outlive it.
SERVICE_FAILURE_ACTIONSA serviceFailureActions(std::array<SC_ACTION, 3>& actions);

}  // namespace Velkarn
