#pragma once

#include <windows.h>

#include <string>

#include "common/Logger.h"

// Log through the calling module's own `logger`, echoing to the console, with
// the call site's source file (as the build records it) and line.
#define LOG_INFO(message) logger.info((message), true, __FILE__, __LINE__)
#define LOG_WARN(message) logger.warn((message), true, __FILE__, __LINE__)
#define LOG_ERROR(message) logger.error((message), true, __FILE__, __LINE__)

// A system error code as the log writes it: unsigned decimal.
inline std::string errorCodeText(unsigned long code)
{
    return std::to_string(code);
}

// Logs ERROR: the prefix, which ends in the house form (". Error: ",
// " failed, error: " or ": "), then the code. Leaves the code as the thread's
// last error and returns it, so the caller can hand it on.
// A failure that the service's own stop caused is not reported to the Event Log.
inline DWORD logFailure(const Logger& log, const std::string& prefix, DWORD code,
                        const char* sourceFile, int sourceLine, bool causedByStop = false)
{
    if (causedByStop)
        log.errorNotReported(prefix + errorCodeText(code), true, sourceFile, sourceLine);
    else
        log.error(prefix + errorCodeText(code), true, sourceFile, sourceLine);
    SetLastError(code);
    return code;
}

// A failed call: its last error is taken first, before the prefix is even
// built, so nothing can change it on the way.
#define LOG_FAILED_CALL(prefix)                                               \
    [&]() -> DWORD {                                                          \
        const DWORD failedCallError = GetLastError();                         \
        return logFailure(logger, (prefix), failedCallError, __FILE__, __LINE__); \
    }()
// A pipe call that failed: when the stop cancelled it (ERROR_OPERATION_ABORTED
// while the stop is raised) the line is the same, but no error event follows.
#define LOG_FAILED_PIPE_CALL(prefix, stopRaised)                                       \
    [&]() -> DWORD {                                                                   \
        const DWORD failedCallError = GetLastError();                                  \
        return logFailure(logger, (prefix), failedCallError, __FILE__, __LINE__,       \
                          (stopRaised) && failedCallError == ERROR_OPERATION_ABORTED); \
    }()
// A failed call that returned its code instead of setting the last error.
#define LOG_FAILED_CODE(prefix, code) logFailure(logger, (prefix), (code), __FILE__, __LINE__)
