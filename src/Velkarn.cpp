#include <windows.h>

#include <cstring>
#include <string>

#include "ServiceHost.h"
#include "ServiceInstaller.h"
#include "VelkarnModule.h"

namespace {

const char* const installArgument = "--install";
const char* const removeArgument = "--remove";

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

}  // namespace

int main(int argc, char* argv[])
{
    using namespace Velkarn;

    if (argc < 2) {
        SERVICE_TABLE_ENTRYA serviceTable[] = {
            {const_cast<LPSTR>(serviceName), serviceMain},
            {nullptr, nullptr},
        };
        if (StartServiceCtrlDispatcherA(serviceTable))
            return 0;
        LOG_ERROR("Error starting service control dispatcher: " + errorCodeText(GetLastError()));
        return 1;
    }

    enableConsoleColours();
    if (std::strcmp(argv[1], installArgument) == 0) {
        return installService(serviceName, programLocation.executablePath,
                              programLocation.programDirectory) ? 0 : 1;
    }
    if (std::strcmp(argv[1], removeArgument) == 0)
        return removeService(serviceName) ? 0 : 1;
    LOG_ERROR(std::string("Invalid argument. Usage: ") + argv[0] + " --install | --remove");
    return 1;
}
