#pragma once

#include <windows.h>

namespace Velkarn {

// The pipe's security: LocalSystem and Administrators full control, Authenticated
// Users read and write without FILE_CREATE_PIPE_INSTANCE, DACL protected.
// The descriptor and attributes point into the structure itself, so it is
// neither copied nor moved.
struct PipeSecurity {
    PipeSecurity() = default;
    PipeSecurity(const PipeSecurity&) = delete;
    PipeSecurity& operator=(const PipeSecurity&) = delete;

    SECURITY_DESCRIPTOR descriptor = {};
    SECURITY_ATTRIBUTES attributes = {};
    alignas(8) BYTE localSystemSid[SECURITY_MAX_SID_SIZE] = {};
    alignas(8) BYTE administratorsSid[SECURITY_MAX_SID_SIZE] = {};
    alignas(8) BYTE authenticatedUsersSid[SECURITY_MAX_SID_SIZE] = {};
    alignas(8) BYTE dacl[512] = {};
};

// Access for Authenticated Users: read and write, but FILE_CREATE_PIPE_INSTANCE
// (the pipe form of FILE_APPEND_DATA) would let anyone stand up a rogue instance.
const DWORD authenticatedUsersPipeAccess =
    (FILE_GENERIC_READ | FILE_GENERIC_WRITE) & ~static_cast<DWORD>(FILE_CREATE_PIPE_INSTANCE);

// Fills security in place (it points into itself). False with the last error set on failure.
bool buildPipeSecurity(PipeSecurity& security);

}  // namespace Velkarn
