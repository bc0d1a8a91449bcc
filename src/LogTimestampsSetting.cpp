/*
 * Reads the machine-wide log timestamp switch and checks a choice offered for it.
 */
#include "LogTimestampsSetting.h"

#include <windows.h>

#include "n3n/Supernode.h"

namespace Velkarn {

const char* const logTimestampsValueName = "LogTimestamps";

bool logTimestampsConfigured()
{
    DWORD value = 0;
    DWORD size = sizeof value;
    // A value of another type fails the call, so the comparison with 1 is never reached.
    return RegGetValueA(HKEY_LOCAL_MACHINE, N3NHelper::parametersKeyPath, logTimestampsValueName,
                        RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS &&
           value == 1;
}

bool validLogTimestampsChoice(const std::string& choice)
{
    return choice.empty() || choice == "0" || choice == "1";
}

}  // namespace Velkarn
