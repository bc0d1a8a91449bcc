/*
 * velkarn_client.h: the client kit for the TralvoVelkarn service's pipe.
 *
 * A launcher opens the pipe, sends one command, reads its reply and closes the
 * pipe again. The service serves one client at a time on its one pipe
 * instance, so a client that keeps the pipe open keeps every other client out.
 *
 *     velkarn_client* client = NULL;
 *     int result = velkarn_open(VELKARN_OPEN_WAIT_MS, &client);
 *     if (result == VELKARN_OK) {
 *         result = velkarn_connect(client, "home", VELKARN_CONNECT_TIMEOUT_MS);
 *         velkarn_close(client);
 *     }
 *
 * Every function returns VELKARN_OK (0) or one of the VELKARN_ERROR_ codes
 * below; none aborts or throws. On return the thread's last error
 * (GetLastError) holds the Windows error code behind a failure, or 0 where the
 * failure has none; velkarn_close keeps it.
 *
 * A client is used by one thread at a time; different clients are independent.
 *
 * Link the static library (velkarn_client_static) or the DLL (velkarn_client,
 * with its import library); a program that links the DLL defines
 * VELKARN_CLIENT_DLL before including this header.
 */
#ifndef VELKARN_CLIENT_H
#define VELKARN_CLIENT_H

#include <stdint.h>

#if defined(VELKARN_CLIENT_BUILDING_DLL)
#define VELKARN_CLIENT_API __declspec(dllexport)
#elif defined(VELKARN_CLIENT_DLL)
#define VELKARN_CLIENT_API __declspec(dllimport)
#else
#define VELKARN_CLIENT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The service and its pipe. */
#define VELKARN_PIPE_NAME "\\\\.\\pipe\\TralvoVelkarn"
#define VELKARN_SERVICE_NAME "TralvoVelkarn"

/* The longest message the service reads; a longer one ends the conversation
   unanswered, so the kit refuses to send it. */
#define VELKARN_MAX_MESSAGE 512
/* The longest community: "connect", two separator bytes and the community fit
   in one message. */
#define VELKARN_MAX_COMMUNITY 503
/* The longest reply: "Connection to " + a 503-byte community + " failed".
   Replies are raw bytes without a NUL; the kit adds one where there is room,
   so a buffer of VELKARN_REPLY_BUFFER_SIZE always holds reply and NUL. */
#define VELKARN_MAX_REPLY 524
#define VELKARN_REPLY_BUFFER_SIZE (VELKARN_MAX_REPLY + 1)

/* Suggested time-outs. A connect is answered within about 2 s of the new
   edge's start (the n3n edge once its management API answers, typically in
   under half a second); one that first ends an edge the service holds can take
   up to 10 s more for that edge to end. The service refuses a community longer
   than 19 bytes, which the n3n edge would cut short. A disconnect is answered within about 10 s
   (the bound on the edge's end); status and unknown commands at once. The
   open's wait covers another client's connect. */
#define VELKARN_OPEN_WAIT_MS 15000
#define VELKARN_CONNECT_TIMEOUT_MS 30000
#define VELKARN_DISCONNECT_TIMEOUT_MS 20000
#define VELKARN_STATUS_TIMEOUT_MS 5000

/* Results. The numbers are fixed; new ones are only ever added. */
#define VELKARN_OK 0
/* A null client or out-pointer, or a buffer pointer null with a size. */
#define VELKARN_ERROR_INVALID_ARGUMENT 1
/* No pipe (Windows error 2): the service is not running. */
#define VELKARN_ERROR_NO_SERVICE 2
/* The pipe stayed busy with another client for the whole wait (231). */
#define VELKARN_ERROR_BUSY 3
/* Opening the pipe, setting its message mode or reading its server's process
   id failed otherwise; the last error says why. */
#define VELKARN_ERROR_OPEN_FAILED 4
/* The pipe is served by a process other than the running service (a rival
   that took the name), or the service is not running or not installed. The
   pipe was closed without a byte written. */
#define VELKARN_ERROR_NOT_THE_SERVICE 5
/* The service manager could not be asked for the service's process
   (SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS refused, ...); nothing was
   written. */
#define VELKARN_ERROR_SERVICE_QUERY_FAILED 6
/* The message is longer than VELKARN_MAX_MESSAGE (or the community longer
   than VELKARN_MAX_COMMUNITY); nothing was sent and the pipe stays open. */
#define VELKARN_ERROR_MESSAGE_TOO_LONG 7
/* The client's pipe was closed by an earlier failure; open a new client. */
#define VELKARN_ERROR_NOT_OPEN 8
/* Writing the message failed. The pipe is closed. */
#define VELKARN_ERROR_SEND_FAILED 9
/* Reading the reply failed: the server ended the conversation (233 or 109:
   the service does so after a message longer than it reads) or the read
   failed otherwise. The pipe is closed. */
#define VELKARN_ERROR_RECEIVE_FAILED 10
/* No reply within the time-out; the write or read was cancelled and the pipe
   closed (a late reply must not be taken for the next command's). The
   command may still be carried out. */
#define VELKARN_ERROR_TIMEOUT 11
/* The reply is longer than VELKARN_MAX_REPLY: no reply of the service. The
   pipe is closed. */
#define VELKARN_ERROR_REPLY_TOO_LONG 12
/* The reply does not fit the caller's buffer; the needed length is reported.
   The whole reply was read, so the pipe stays open. */
#define VELKARN_ERROR_BUFFER_TOO_SMALL 13
/* A typed command got a reply that is not one of its own (a service without
   the status command answers "Unknown Command!"). */
#define VELKARN_ERROR_UNEXPECTED_REPLY 14
/* The service answered that the connect failed ("Connection to <c> failed"). */
#define VELKARN_ERROR_CONNECT_FAILED 15
/* Memory for a client could not be allocated. */
#define VELKARN_ERROR_OUT_OF_MEMORY 16

typedef struct velkarn_client velkarn_client;

typedef struct velkarn_open_options {
    /* NULL: VELKARN_PIPE_NAME. */
    const char* pipe_name;
    /* 0: the pipe must be served by the process of the service
       VELKARN_SERVICE_NAME, which must be SERVICE_RUNNING (asked of the
       service manager with SC_MANAGER_CONNECT and SERVICE_QUERY_STATUS).
       Otherwise the one process id that may serve it, for a pipe whose server
       the caller knows by other means. */
    uint32_t expected_server_pid;
} velkarn_open_options;

/*
 * Opens the service's pipe: for identification only (the server may learn
 * who the client is but never act as it), with FILE_FLAG_OVERLAPPED, in
 * message read mode. While the pipe is busy with another client it waits with
 * WaitNamedPipe, up to wait_ms in all (0: one try). A missing pipe is
 * VELKARN_ERROR_NO_SERVICE at once. Before anything is written it checks that
 * the pipe's server process is the running service; a pipe served by anyone
 * else is closed without writing. On success *client is set; on failure it is
 * NULL.
 */
VELKARN_CLIENT_API int velkarn_open(uint32_t wait_ms, velkarn_client** client);
/* The same with options; options NULL is velkarn_open. */
VELKARN_CLIENT_API int velkarn_open_with(const velkarn_open_options* options, uint32_t wait_ms,
                                         velkarn_client** client);

/*
 * Sends message_length bytes (0 to VELKARN_MAX_MESSAGE; NUL bytes are sent
 * as they are) as one message and reads the one reply message into reply,
 * within timeout_ms for both. *reply_length (if not NULL) gets the reply's
 * length, also when the buffer is too small. A NUL follows the reply where the
 * buffer has room. A failed exchange (send, receive, time-out, a reply too
 * long) closes the pipe; refusals before sending and a reply too large for
 * the buffer keep it open.
 */
VELKARN_CLIENT_API int velkarn_request(velkarn_client* client, const char* message,
                                       uint32_t message_length, char* reply, uint32_t reply_size,
                                       uint32_t* reply_length, uint32_t timeout_ms);

/*
 * Starts the edge for a community: NULL or "" is the community main
 * ("connect"), anything else is sent as "connect: " and the community, so the
 * community arrives whole. VELKARN_OK on "Connected to <community>",
 * VELKARN_ERROR_CONNECT_FAILED on "Connection to <community> failed".
 */
VELKARN_CLIENT_API int velkarn_connect(velkarn_client* client, const char* community,
                                       uint32_t timeout_ms);
/* Stops the edge the service holds, if any ("Disconnected"). */
VELKARN_CLIENT_API int velkarn_disconnect(velkarn_client* client, uint32_t timeout_ms);
/*
 * Asks whether the service holds a running edge: *connected is 1 and
 * community (if not NULL) gets its NUL-terminated name ("Connected to
 * <community>"), or *connected is 0 and community is "" ("Disconnected").
 * A buffer of VELKARN_MAX_COMMUNITY + 1 bytes holds every community.
 */
VELKARN_CLIENT_API int velkarn_status(velkarn_client* client, int* connected, char* community,
                                      uint32_t community_size, uint32_t timeout_ms);

/* Closes the pipe and frees the client; NULL is allowed. Keeps the last error. */
VELKARN_CLIENT_API void velkarn_close(velkarn_client* client);

/* A short English text for a result code; never NULL. */
VELKARN_CLIENT_API const char* velkarn_result_text(int result);

#ifdef __cplusplus
}
#endif

#endif /* VELKARN_CLIENT_H */
