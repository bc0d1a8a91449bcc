#include "n3n/N3NModule.h"

namespace N3NHelper {

// Filled before main, after the Velkarn module's own: the location first,
// then the logger that writes beside the executable.
ProgramLocation programLocation = locateProgram();
Logger logger(programLocation.programDirectory);

}  // namespace N3NHelper
