#include "VelkarnModule.h"

namespace Velkarn {

// Filled before main, in this order: the location first, then the logger that
// writes beside the executable.
ProgramLocation programLocation = locateProgram();
Logger logger(programLocation.programDirectory);

const char* const serviceName = "TralvoVelkarn";

}  // namespace Velkarn
