#pragma once

#include <windows.h>

#include <vector>

namespace testing_support {

// One of the system's information tables (NtQuerySystemInformation), whole;
// empty when it could not be read.
std::vector<char> systemInformation(ULONG informationClass);

// How many handles the process holds, counted in the system's handle table
// (Wine 8 answers GetProcessHandleCount with 0); -1 when the table cannot be read.
long handlesFromSystemTable(DWORD pid);

}  // namespace testing_support
