/* A launcher's connect that handles every result of the client kit:
 *   velkarn-launcher-example [community]
 * Connects the computer to the community (main when none is given), then waits
 * for the edge's supernode to answer. Exit code 0: connected, and the supernode
 * answered or the edge cannot tell; 1: not connected; 2: connected, but the
 * supernode did not answer in time (the edge keeps asking it). */
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <string.h>

#include "velkarn_client.h"

/* The n3n edge asks its supernode every few seconds, and the service reads
   the edge's state at most once a second (10 s after an unanswered read). */
#define SUPERNODE_WAIT_MS 20000
#define INFO_INTERVAL_MS 1000
#define OPEN_ATTEMPTS 3

/* Says what failed and what to do; 1, the exit code of a launcher not connected. */
static int fail(const char* step, int result, const char* advice)
{
    fprintf(stderr, "%s: %s (error %lu): %s\n", step, velkarn_result_text(result), GetLastError(),
            advice);
    return 1;
}

/* Opens the pipe; a service that is busy or starting is tried again. 1 when
   open, 0 after saying why not. */
static int open_client(velkarn_client** client)
{
    int attempt;
    int result = VELKARN_ERROR_BUSY;
    for (attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
        result = velkarn_open(VELKARN_OPEN_WAIT_MS, client);
        if (result != VELKARN_ERROR_BUSY && result != VELKARN_ERROR_SERVICE_STARTING &&
            result != VELKARN_ERROR_NO_PIPE_YET)
            break;
    }
    switch (result) {
    case VELKARN_OK: return 1;
    case VELKARN_ERROR_NOT_INSTALLED: fail("open", result, "install the service's package"); break;
    case VELKARN_ERROR_SERVICE_STOPPED:
        fail("open", result, "an administrator starts it: sc start TralvoVelkarn");
        break;
    case VELKARN_ERROR_NOT_THE_SERVICE:
        fail("open", result,
             "another program serves the pipe; nothing was sent: tell an administrator");
        break;
    case VELKARN_ERROR_BUSY:
    case VELKARN_ERROR_SERVICE_STARTING:
    case VELKARN_ERROR_NO_PIPE_YET: fail("open", result, "try again later"); break;
    default: fail("open", result, "the service cannot be reached"); break;
    }
    return 0;
}

/* After a connect whose reply was lost: whether the service holds an edge now. */
static int connected_after_all(void)
{
    velkarn_client* client = NULL;
    int connected = 0;
    if (!open_client(&client))
        return 0;
    if (velkarn_status(client, &connected, NULL, 0, VELKARN_STATUS_TIMEOUT_MS) != VELKARN_OK)
        connected = 0;
    velkarn_close(client);
    return connected;
}

static int connect_edge(const char* community)
{
    char reason[VELKARN_INFO_TEXT_SIZE] = "";
    velkarn_client* client = NULL;
    int result;
    if (!open_client(&client))
        return 1;
    result =
        velkarn_connect_ex(client, community, VELKARN_CONNECT_TIMEOUT_MS, reason, sizeof reason);
    velkarn_close(client);
    switch (result) {
    case VELKARN_OK: return 0;
    case VELKARN_ERROR_CONNECT_FAILED:
        return fail("connect", result, reason[0] != '\0' ? reason : "the service did not say why");
    case VELKARN_ERROR_COMMUNITY_NOT_REPRESENTABLE:
    case VELKARN_ERROR_COMMUNITY_TOO_LONG:
        return fail("connect", result, "choose another community");
    case VELKARN_ERROR_TIMEOUT:
    case VELKARN_ERROR_SEND_FAILED:
    case VELKARN_ERROR_RECEIVE_FAILED:
        /* The connect may have been carried out all the same. */
        return connected_after_all() ? 0 : fail("connect", result, "not connected");
    default: return fail("connect", result, "not connected");
    }
}

/* Asks info once a second until the supernode answered, or the time is up. */
static int wait_for_supernode(void)
{
    const ULONGLONG deadline = GetTickCount64() + SUPERNODE_WAIT_MS;
    velkarn_service_info info;
    for (;;) {
        velkarn_client* client = NULL;
        int result;
        if (!open_client(&client))
            return 1;
        memset(&info, 0, sizeof info);
        info.size = sizeof info;
        result = velkarn_info(client, &info, VELKARN_STATUS_TIMEOUT_MS);
        velkarn_close(client);
        if (result == VELKARN_ERROR_SERVICE_TOO_OLD) {
            printf("connected (this service cannot tell whether the supernode answered)\n");
            return 0;
        }
        if (result != VELKARN_OK)
            return fail("info", result, "the connection's state is unknown");
        if (!info.connected) /* the edge ended, or another launcher disconnected it */
            return fail("info", VELKARN_ERROR_CONNECT_FAILED,
                        info.failure[0] != '\0' ? info.failure : "disconnected by another client");
        if (info.reached == VELKARN_REACHED_YES) {
            printf("connected to %s, address %s, supernode %s\n", info.community, info.address,
                   info.supernode);
            return 0;
        }
        if (info.reached == VELKARN_REACHED_UNKNOWN) {
            printf("connected to %s (the edge cannot tell whether its supernode answered)\n",
                   info.community);
            return 0;
        }
        if (GetTickCount64() >= deadline) {
            printf("connected to %s, but supernode %s has not answered: is it running?\n",
                   info.community, info.supernode);
            return 2;
        }
        Sleep(INFO_INTERVAL_MS);
    }
}

int main(void)
{
    /* The community as UTF-8, from the wide command line: the ANSI argv may
       lack its letters. */
    char community[VELKARN_MAX_MESSAGE] = "";
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int converted = argv != NULL &&
                    (argc < 2 || WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argv[1], -1,
                                                     community, sizeof community, NULL, NULL) != 0);
    LocalFree(argv);
    if (!converted)
        return fail("community", VELKARN_ERROR_COMMUNITY_NOT_REPRESENTABLE,
                    "not a text of at most 511 bytes");
    if (connect_edge(community) != 0)
        return 1;
    return wait_for_supernode();
}
