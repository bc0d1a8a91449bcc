#pragma once

#include <windows.h>

namespace velkarn_kit {

// What a step of the kit ended with: one of the VELKARN_ results and the
// Windows error code behind it (0 where there is none). The C functions hand
// the code back as the thread's last error.
struct KitResult {
    int code;
    DWORD systemError;
};

inline KitResult kitOk()
{
    return KitResult{0, 0};
}

}  // namespace velkarn_kit
