/*
 * Each launcher function packs its arguments, passes a small callback to on_own_connection and
 * returns the kit's result together with the Windows last error. The callbacks share one
 * signature, so a command with several arguments travels as a struct behind the void pointer.
 * Those structs live on the launcher function's stack, which works because the command has
 * finished by the time on_own_connection returns. No state is kept from one command to the next.
 */
#include "LauncherCommands.h"

#include <windows.h>

#include <string.h>

#include "velkarn_client.h"

typedef int (*launcher_command)(velkarn_client* client, void* argument);

/* The command on a connection of its own: open, command, close. A null
   command only opens and closes. */
static launcher_outcome on_own_connection(uint32_t wait_ms, launcher_command command, void* argument)
{
    launcher_outcome outcome;
    velkarn_client* client = NULL;
    /* If the open fails, the command is skipped and the open's own result is what the caller gets. */
    outcome.result = velkarn_open(wait_ms, &client);
    if (outcome.result == VELKARN_OK && command != NULL)
        outcome.result = command(client, argument);
    /* Read before velkarn_close, whose own system calls could replace the last error. It is stored
       after a success too, so check result first. */
    outcome.system_error = GetLastError();
    velkarn_close(client);
    return outcome;
}

static int connect_command(velkarn_client* client, void* community)
{
    return velkarn_connect(client, (const char*)community, VELKARN_CONNECT_TIMEOUT_MS);
}

static int disconnect_command(velkarn_client* client, void* unused)
{
    (void)unused;
    return velkarn_disconnect(client, VELKARN_DISCONNECT_TIMEOUT_MS);
}

/* Borrowed pointers to the caller's output variables; they must stay valid until the command
   returns. */
typedef struct status_answer {
    int* connected;
    char* community;
    uint32_t community_size;
} status_answer;

static int status_command(velkarn_client* client, void* answer)
{
    status_answer* status = (status_answer*)answer;
    return velkarn_status(client, status->connected, status->community, status->community_size,
                          VELKARN_STATUS_TIMEOUT_MS);
}

launcher_outcome launcher_open_and_close(uint32_t wait_ms)
{
    return on_own_connection(wait_ms, NULL, NULL);
}

launcher_outcome launcher_connect(const char* community)
{
    /* The cast drops const only to fit the void pointer; connect_command restores it before use. */
    return on_own_connection(VELKARN_OPEN_WAIT_MS, connect_command, (void*)community);
}

launcher_outcome launcher_disconnect(void)
{
    return on_own_connection(VELKARN_OPEN_WAIT_MS, disconnect_command, NULL);
}

launcher_outcome launcher_status(int* connected, char* community, uint32_t community_size)
{
    status_answer answer;
    answer.connected = connected;
    answer.community = community;
    answer.community_size = community_size;
    return on_own_connection(VELKARN_OPEN_WAIT_MS, status_command, &answer);
}

static int info_command(velkarn_client* client, void* info)
{
    return velkarn_info(client, (velkarn_service_info*)info, VELKARN_STATUS_TIMEOUT_MS);
}

launcher_outcome launcher_info(velkarn_service_info* info)
{
    memset(info, 0, sizeof *info);
    /* Has to follow the memset, which would set the size back to zero. */
    info->size = sizeof *info;
    return on_own_connection(VELKARN_OPEN_WAIT_MS, info_command, info);
}

typedef struct connect_request {
    const char* community;
    char* reason;
    uint32_t reason_size;
} connect_request;

static int connect_with_reason_command(velkarn_client* client, void* request)
{
    connect_request* connect = (connect_request*)request;
    return velkarn_connect_ex(client, connect->community, VELKARN_CONNECT_TIMEOUT_MS, connect->reason,
                              connect->reason_size);
}

launcher_outcome launcher_connect_with_reason(const char* community, char* reason, uint32_t reason_size)
{
    connect_request request;
    request.community = community;
    request.reason = reason;
    request.reason_size = reason_size;
    return on_own_connection(VELKARN_OPEN_WAIT_MS, connect_with_reason_command, &request);
}
