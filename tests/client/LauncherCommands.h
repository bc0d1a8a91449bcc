/* A launcher written in C on the client kit: each command sent the way the
   client kit page (docs/launcher/client-kit.md) recommends, on a connection of its own. */
#ifndef LAUNCHER_COMMANDS_H
#define LAUNCHER_COMMANDS_H

#include <stdint.h>

#include "velkarn_client.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A kit result and the Windows error the kit left as the last error. */
typedef struct launcher_outcome {
    int result;
    unsigned long system_error;
} launcher_outcome;

/* Open (waiting up to wait_ms while the pipe is busy), close again. */
launcher_outcome launcher_open_and_close(uint32_t wait_ms);
/* Open, one command, close. */
launcher_outcome launcher_connect(const char* community);
launcher_outcome launcher_disconnect(void);
launcher_outcome launcher_status(int* connected, char* community, uint32_t community_size);
launcher_outcome launcher_info(velkarn_service_info* info);
/* A connect that hands back the failure's reason. */
launcher_outcome launcher_connect_with_reason(const char* community, char* reason, uint32_t reason_size);

#ifdef __cplusplus
}
#endif

#endif
