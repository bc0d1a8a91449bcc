/* A launcher's use of the client kit, one command per connection:
 *   velkarn-connect-example connect [community] | disconnect | status | info */
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <string.h>

#include "velkarn_client.h"

int main(int argc, char** argv)
{
    const char* command = argc > 1 ? argv[1] : "status";
    char wanted[VELKARN_MAX_MESSAGE] = ""; /* the community asked for, UTF-8 */
    char community[VELKARN_MAX_COMMUNITY + 1] = "";
    char reason[VELKARN_INFO_TEXT_SIZE] = "";
    velkarn_service_info info;
    int connected = 0;
    velkarn_client* client = NULL;
    int result = VELKARN_OK;
    /* argv holds the ANSI code page, which may lack the community's letters:
       the kit takes UTF-8, made here from the wide command line. */
    int wide_count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
    if (wide == NULL ||
        (wide_count > 2 && WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide[2], -1, wanted,
                                               sizeof wanted, NULL, NULL) == 0))
        result = VELKARN_ERROR_INVALID_ARGUMENT;
    LocalFree(wide);
    memset(&info, 0, sizeof info);
    info.size = sizeof info;
    if (result == VELKARN_OK)
        result = velkarn_open(VELKARN_OPEN_WAIT_MS, &client);
    if (result == VELKARN_OK) {
        if (strcmp(command, "connect") == 0)
            result = velkarn_connect_ex(client, wanted, VELKARN_CONNECT_TIMEOUT_MS, reason,
                                        sizeof reason);
        else if (strcmp(command, "disconnect") == 0)
            result = velkarn_disconnect(client, VELKARN_DISCONNECT_TIMEOUT_MS);
        else if (strcmp(command, "info") == 0)
            result = velkarn_info(client, &info, VELKARN_STATUS_TIMEOUT_MS);
        else
            result = velkarn_status(client, &connected, community, sizeof community,
                                    VELKARN_STATUS_TIMEOUT_MS);
        /* Closed at once: the service serves one client at a time. */
        velkarn_close(client);
    }
    if (result != VELKARN_OK) {
        fprintf(stderr, "%s: %s (error %lu)%s%s\n", command, velkarn_result_text(result),
                GetLastError(), reason[0] != '\0' ? ": " : "", reason);
        return 1;
    }
    if (strcmp(command, "info") == 0)
        printf("%s %s since %s, edge %lu, supernode %s\n",
               info.connected ? "connected to" : "disconnected", info.community, info.since,
               (unsigned long)info.pid, info.supernode);
    else if (connected)
        printf("connected to %s\n", community);
    else if (strcmp(command, "status") == 0)
        printf("disconnected\n");
    return 0;
}
