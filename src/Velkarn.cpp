#include <windows.h>

#include <cstring>
#include <iostream>
#include <string>

#include "ServiceHost.h"
#include "ServiceInstaller.h"
#include "StatusCommand.h"
#include "VelkarnModule.h"
#include "VelkarnVersion.h"
#include "common/ServiceSettings.h"

namespace {

const char* const installArgument = "--install";
const char* const removeArgument = "--remove";
const char* const versionArgument = "--version";
// The service's state and the pipe's status reply, for an administrator.
const char* const statusArgument = "--status";
// Run by the package after it registered the service: --configure [supernode [logtimestamps]].
const char* const configureArgument = "--configure";
// Run by the package before it changes anything, from a copy of the new exe:
// --check-settings supernode logtimestamps [log folder]. The refusal goes to the
// log in the folder given (the installed one's), if there is one there.
const char* const checkSettingsArgument = "--check-settings";

// Lets a console show the log's colour sequences. Nothing depends on it, so a
// standard output that is no console (a file, a pipe, a service) is left alone.
void enableConsoleColours()
{
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output == nullptr || output == INVALID_HANDLE_VALUE || !GetConsoleMode(output, &mode))
        return;
    SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

// programName as invoked (null when the command line left it out).
std::string usageLine(const char* programName)
{
    return std::string("Invalid argument. Usage: ") + (programName != nullptr ? programName : "") +
           " --install | --remove";
}

}  // namespace

int main(int argc, char* argv[])
{
    using namespace Velkarn;

    // Read once, before any line of any role; a change applies from the next start.
    setLogFileTimestamps(logTimestampsConfigured());
    if (argc < 2) {
        if (dispatchService())
            return 0;
        // Started by hand rather than by the Service Control Manager (1063):
        // the usage line says what the program can be asked to do.
        const DWORD error = GetLastError();
        enableConsoleColours();
        LOG_ERROR("Error starting service control dispatcher: " + errorCodeText(error));
        LOG_ERROR(usageLine(argc > 0 ? argv[0] : nullptr));
        return 1;
    }

    enableConsoleColours();
    if (std::strcmp(argv[1], versionArgument) == 0) {
        std::cout << VELKARN_PRODUCT_NAME " " VELKARN_VERSION_TEXT << std::endl;
        return 0;
    }
    if (std::strcmp(argv[1], installArgument) == 0) {
        return installService(serviceName, programLocation.executablePath,
                              programLocation.programDirectory) ? 0 : 1;
    }
    if (std::strcmp(argv[1], removeArgument) == 0)
        return removeService(serviceName) ? 0 : 1;
    if (std::strcmp(argv[1], statusArgument) == 0) {
        const StatusExit status = printServiceStatus(serviceName, std::cout);
        std::cout.flush();
        return static_cast<int>(status);
    }
    if (std::strcmp(argv[1], configureArgument) == 0)
        return configureService(serviceName, argc > 2 ? argv[2] : "", argc > 3 ? argv[3] : "") ? 0
                                                                                               : 1;
    if (std::strcmp(argv[1], checkSettingsArgument) == 0) {
        if (argc > 4)
            logger.logDirectory = argv[4];
        return checkSettings(argc > 2 ? argv[2] : "", argc > 3 ? argv[3] : "") ? 0 : 1;
    }
    LOG_ERROR(usageLine(argv[0]));
    return 1;
}
