/* The header's structures keep their layout whatever packing the including
   program uses: compiled here with 1-byte packing around the include. */
#pragma pack(push, 1)
#include "velkarn_client.h"
#pragma pack(pop)

#include <stddef.h>

_Static_assert(offsetof(velkarn_service_info, size) == 0, "size comes first");
_Static_assert(offsetof(velkarn_service_info, connected) == 4, "connected");
_Static_assert(offsetof(velkarn_service_info, pid) == 8, "pid");
_Static_assert(offsetof(velkarn_service_info, reached) == 12, "reached");
_Static_assert(offsetof(velkarn_service_info, community) == 16, "community");
_Static_assert(offsetof(velkarn_service_info, since) == 16 + VELKARN_INFO_TEXT_SIZE, "since");
_Static_assert(offsetof(velkarn_service_info, failed_at) ==
                   16 + 4 * VELKARN_INFO_TEXT_SIZE + VELKARN_INFO_TIME_SIZE,
               "failed_at");
_Static_assert(sizeof(velkarn_service_info) ==
                   16 + 4 * VELKARN_INFO_TEXT_SIZE + 2 * VELKARN_INFO_TIME_SIZE,
               "velkarn_service_info's size");
/* A pointer, then a 32-bit id aligned as 8-byte packing lays it out. */
_Static_assert(offsetof(velkarn_open_options, expected_server_pid) == sizeof(void*),
               "expected_server_pid");
_Static_assert(sizeof(velkarn_open_options) == 2 * sizeof(void*), "velkarn_open_options' size");
