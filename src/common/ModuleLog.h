#pragma once

#include <string>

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
