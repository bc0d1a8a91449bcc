#include "VelkarnModule.h"

#include "velkarn_client.h"

namespace Velkarn {

// Filled before main, in this order: the location first, then the logger that
// writes beside the executable.
ProgramLocation programLocation = locateProgram();
Logger logger(programLocation.programDirectory);

const char* const serviceName = VELKARN_SERVICE_NAME;

}  // namespace Velkarn
