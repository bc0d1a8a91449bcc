#pragma once

#include "common/Logger.h"
#include "common/ModuleLog.h"
#include "common/ProgramLocation.h"

namespace N3NHelper {

// Edge control's own program location and logger (the edge lies in its bin
// folder; its lines go to the same log as the service's).
extern ProgramLocation programLocation;
extern Logger logger;

}  // namespace N3NHelper
