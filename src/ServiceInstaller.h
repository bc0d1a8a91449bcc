#pragma once

#include <string>

namespace Velkarn {

// Registers the executable as an auto-start LocalSystem service and starts it;
// an existing registration is removed and replaced once (retry = true).
void installService(const std::string& name, const std::string& executablePath, bool retry);

// Stops the service and deletes its registration.
void removeService(const std::string& name);

// The image path the service is registered with: the full path in double
// quotes, so a path with spaces cannot be taken for a shorter program.
std::string quotedImagePath(const std::string& executablePath);

}  // namespace Velkarn
