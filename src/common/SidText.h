#pragma once

#include <windows.h>

#include <string>

// A SID in its string form ("S-1-5-18"); empty when it cannot be converted.
std::string sidString(PSID sid);
