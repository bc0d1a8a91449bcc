#pragma once

#include "common/Logger.h"
#include "common/ModuleLog.h"
#include "common/ProgramLocation.h"

namespace Velkarn {

extern ProgramLocation programLocation;
extern Logger logger;

// The name the service is registered, dispatched and controlled under.
extern const char* const serviceName;

}  // namespace Velkarn
