/*
 * velkarn_client.h: the client kit for the TralvoVelkarn service's pipe.
 *
 * A launcher opens the pipe, sends a command or a few, reads each reply and
 * closes the pipe again. The service serves one client at a time; a second
 * pipe instance is a waiting room for the next client, and the client served
 * is let go, after the command it is carrying out, once another has waited
 * there 5 s. So close the client as soon as its commands are done.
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
 * Text: a community passed to the kit is UTF-8 (or UTF-16 with the _w
 * function). The service takes the system's ANSI code page, so the kit
 * converts it to that code page without best-fit replacements and refuses a
 * community the code page cannot represent, or that is longer than
 * VELKARN_MAX_EDGE_COMMUNITY bytes once converted; nothing is sent then.
 * Texts the kit hands back (status, info) are the service's bytes as they
 * are, in its ANSI code page.
 *
 * ABI: every function uses the calling convention VELKARN_CALL (__cdecl on
 * 32-bit x86; x64 has one convention), and the structures are laid out with
 * 8-byte packing whatever the including program's packing is. Builds exist
 * for x64 and x86; a program loads the DLL of its own architecture.
 *
 * Link the static library (velkarn_client_static; it needs advapi32) or the
 * DLL (velkarn_client, with its import library); a program that links the DLL
 * defines VELKARN_CLIENT_DLL before including this header. CMake:
 * find_package(VelkarnClient) gives VelkarnClient::velkarn_client_static and
 * VelkarnClient::velkarn_client; pkg-config: velkarn-client.
 */
#ifndef VELKARN_CLIENT_H
#define VELKARN_CLIENT_H

#include <stddef.h> /* wchar_t */
#include <stdint.h>

#if defined(VELKARN_CLIENT_BUILDING_DLL)
#define VELKARN_CLIENT_API __declspec(dllexport)
#elif defined(VELKARN_CLIENT_DLL)
#define VELKARN_CLIENT_API __declspec(dllimport)
#else
#define VELKARN_CLIENT_API
#endif

#if defined(_M_IX86) || defined(__i386__)
#define VELKARN_CALL __cdecl
#else
#define VELKARN_CALL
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
/* The longest community a message can carry: "connect", two separator bytes
   and the community fit in one message. */
#define VELKARN_MAX_COMMUNITY 503
/* The longest community the edge takes, in bytes of the ANSI code page; the
   service refuses a longer one, and so does the kit before sending. */
#define VELKARN_MAX_EDGE_COMMUNITY 19
/* The longest reply: "Connection to " + a 503-byte community + " failed".
   Replies are raw bytes without a NUL; the kit adds one where there is room,
   so a buffer of VELKARN_REPLY_BUFFER_SIZE always holds reply and NUL. */
#define VELKARN_MAX_REPLY 524
#define VELKARN_REPLY_BUFFER_SIZE (VELKARN_MAX_REPLY + 1)

/* Suggested time-outs.
   The open returns as soon as it has a pipe instance: while another client is
   served, it takes the waiting room at once, and the wait for that client
   falls on the first command. The open waits only while both instances are
   taken (a client served, another waiting) or the service is starting; the
   instance frees once the client served goes, after at most a turn (below).
   A new client's first command is answered once the client before it is
   done: that one may go on for 5 s after the new one came, then finishes the
   command it is carrying out (a connect that first ends a held edge: up to
   about 14 s; a disconnect: up to about 10 s). So a turn takes up to about
   19 s. Each command's time-out is a turn, the command's own time and a
   margin: status and info are answered at once (info within a few seconds
   when the edge's management API does not answer), a disconnect within about
   10 s, a connect about 2 s after the new edge's start (the n3n edge once its
   management API answers, typically in under half a second) and up to about
   12 s later when the service first ends a held edge. */
#define VELKARN_OPEN_WAIT_MS 20000
#define VELKARN_CONNECT_TIMEOUT_MS 40000
#define VELKARN_DISCONNECT_TIMEOUT_MS 35000
#define VELKARN_STATUS_TIMEOUT_MS 25000

/* Results. The numbers are fixed; new ones are only ever added. */
#define VELKARN_OK 0
/* A null client or out-pointer, a buffer pointer null with a size, or an info
   structure whose size is too small for its first members. */
#define VELKARN_ERROR_INVALID_ARGUMENT 1
/* No pipe (Windows error 2), and the service's state is not known: the
   service manager could not be asked, or the options name another server. */
#define VELKARN_ERROR_NO_SERVICE 2
/* The pipe stayed busy with other clients for the whole wait (231). */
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
/* The message is longer than VELKARN_MAX_MESSAGE; nothing was sent and the
   pipe stays open. */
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
/* A typed command got a reply that is not one of its own, or an info reply
   that does not keep its form. */
#define VELKARN_ERROR_UNEXPECTED_REPLY 14
/* The service answered that the connect failed ("Connection to <c> failed");
   velkarn_connect_ex and velkarn_connect_w hand back its reason. */
#define VELKARN_ERROR_CONNECT_FAILED 15
/* Memory for a client could not be allocated. */
#define VELKARN_ERROR_OUT_OF_MEMORY 16
/* No pipe: the service is not installed (1060). Reported at once. */
#define VELKARN_ERROR_NOT_INSTALLED 17
/* No pipe: the service is installed but stopped or stopping (1062). Reported
   at once. */
#define VELKARN_ERROR_SERVICE_STOPPED 18
/* No pipe: the service was still starting (SERVICE_START_PENDING) when the
   open's wait ended (2). */
#define VELKARN_ERROR_SERVICE_STARTING 19
/* No pipe: the service is running but had not made its pipe ready when the
   open's wait ended (2); it makes it ready again after a rival held the name
   or between clients. */
#define VELKARN_ERROR_NO_PIPE_YET 20
/* The service is older than this kit and has no info command: it answered
   "Unknown Command!". The pipe stays open. */
#define VELKARN_ERROR_SERVICE_TOO_OLD 21
/* The community is not valid UTF-8 (or UTF-16), or the system's ANSI code
   page cannot represent it (1113); nothing was sent and the pipe stays open. */
#define VELKARN_ERROR_COMMUNITY_NOT_REPRESENTABLE 22
/* The community is longer than VELKARN_MAX_EDGE_COMMUNITY bytes in the ANSI
   code page; nothing was sent and the pipe stays open. */
#define VELKARN_ERROR_COMMUNITY_TOO_LONG 23

/* A version as velkarn_version returns it. */
#define VELKARN_MAKE_VERSION(major, minor, patch) \
    (((uint32_t)(major) << 16) | ((uint32_t)(minor) << 8) | (uint32_t)(patch))

/* What the info command tells; the texts' buffers hold every value a reply
   of the service can carry, with its NUL. */
#define VELKARN_INFO_TEXT_SIZE 512
#define VELKARN_INFO_TIME_SIZE 32

#define VELKARN_REACHED_UNKNOWN 0 /* no edge, or one without the management API */
#define VELKARN_REACHED_NO 1
#define VELKARN_REACHED_YES 2

#pragma pack(push, 8)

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
 * The service's answer to info. The caller sets size to sizeof(velkarn_service_info)
 * of its header; the kit fills only the members that lie wholly within that
 * size, so a program built against an older, smaller structure keeps working
 * with a newer kit. New members are only ever appended.
 */
typedef struct velkarn_service_info {
    uint32_t size;
    int32_t connected;        /* 1: the service holds a running edge */
    uint32_t pid;             /* the held edge's process id, 0 when none */
    int32_t reached;          /* VELKARN_REACHED_: whether the edge reached its supernode */
    char community[VELKARN_INFO_TEXT_SIZE]; /* the held edge's community, "" when none */
    char since[VELKARN_INFO_TIME_SIZE];     /* UTC start of the current state: 2026-12-16T21:04:05.123Z */
    char supernode[VELKARN_INFO_TEXT_SIZE]; /* host:port the edge is given */
    char address[VELKARN_INFO_TEXT_SIZE];   /* the edge's virtual address, "" when unknown */
    char failure[VELKARN_INFO_TEXT_SIZE];   /* why the last connect failed or edge ended, "" when none */
    char failed_at[VELKARN_INFO_TIME_SIZE]; /* UTC time of that failure, "" when none */
} velkarn_service_info;

#pragma pack(pop)

/*
 * Opens the service's pipe: for identification only (the server may learn
 * who the client is but never act as it), with FILE_FLAG_OVERLAPPED, in
 * message read mode, and checks before anything is written that the pipe's
 * server process is the running service; a pipe served by anyone else is
 * closed without writing. On success *client is set; on failure it is NULL.
 *
 * wait_ms bounds the whole open; 0 means one try, without waiting. A free
 * instance is taken at once, also the waiting room while another client is
 * served: the wait for that client falls on the first command (see the
 * suggested time-outs). While both instances are taken it waits with
 * WaitNamedPipe. Without a pipe
 * it asks the service manager for the service's state: not installed
 * (VELKARN_ERROR_NOT_INSTALLED) and stopped (VELKARN_ERROR_SERVICE_STOPPED)
 * are reported at once; while the service is starting or running without its
 * pipe it tries again every 50 ms, and at the end of the wait reports
 * VELKARN_ERROR_SERVICE_STARTING or VELKARN_ERROR_NO_PIPE_YET.
 *
 * The service manager's handles are opened once per process and kept for
 * later opens (they are released when the process ends).
 */
VELKARN_CLIENT_API int VELKARN_CALL velkarn_open(uint32_t wait_ms, velkarn_client** client);
/* The same with options; options NULL is velkarn_open. With an
   expected_server_pid, a missing pipe is VELKARN_ERROR_NO_SERVICE at once. */
VELKARN_CLIENT_API int VELKARN_CALL velkarn_open_with(const velkarn_open_options* options, uint32_t wait_ms,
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
VELKARN_CLIENT_API int VELKARN_CALL velkarn_request(velkarn_client* client, const char* message,
                                                    uint32_t message_length, char* reply, uint32_t reply_size,
                                                    uint32_t* reply_length, uint32_t timeout_ms);

/*
 * Starts the edge for a community, UTF-8 (see Text above): NULL or "" is the
 * community main ("connect"), anything else is sent as "connect: " and the
 * community in the ANSI code page, so the community arrives whole.
 * VELKARN_OK on "Connected to <community>", VELKARN_ERROR_CONNECT_FAILED on
 * "Connection to <community> failed".
 */
VELKARN_CLIENT_API int VELKARN_CALL velkarn_connect(velkarn_client* client, const char* community,
                                                    uint32_t timeout_ms);
/*
 * velkarn_connect that also says why a connect failed: on
 * VELKARN_ERROR_CONNECT_FAILED it asks info on the same pipe (within
 * VELKARN_STATUS_TIMEOUT_MS more) and copies the failure's text into reason,
 * cut to reason_size - 1 bytes and NUL-terminated (VELKARN_INFO_TEXT_SIZE
 * holds every one). reason is "" on success, or when the service could not
 * tell (an older service without info, a broken conversation); the result is
 * VELKARN_ERROR_CONNECT_FAILED either way. reason may be NULL with size 0.
 */
VELKARN_CLIENT_API int VELKARN_CALL velkarn_connect_ex(velkarn_client* client, const char* community,
                                                       uint32_t timeout_ms, char* reason, uint32_t reason_size);
/* velkarn_connect_ex for a community in UTF-16. */
VELKARN_CLIENT_API int VELKARN_CALL velkarn_connect_w(velkarn_client* client, const wchar_t* community,
                                                      uint32_t timeout_ms, char* reason, uint32_t reason_size);
/* Stops the edge the service holds, if any ("Disconnected"). */
VELKARN_CLIENT_API int VELKARN_CALL velkarn_disconnect(velkarn_client* client, uint32_t timeout_ms);
/*
 * Asks whether the service holds a running edge: *connected is 1 and
 * community (if not NULL) gets its NUL-terminated name ("Connected to
 * <community>"), or *connected is 0 and community is "" ("Disconnected").
 * A buffer of VELKARN_MAX_COMMUNITY + 1 bytes holds every community.
 */
VELKARN_CLIENT_API int VELKARN_CALL velkarn_status(velkarn_client* client, int* connected, char* community,
                                                   uint32_t community_size, uint32_t timeout_ms);
/*
 * Asks the service for its state, its edge and its last failure (the info
 * command) and fills *info up to info->size (at least the four numbers).
 * A service older than this kit answers "Unknown Command!":
 * VELKARN_ERROR_SERVICE_TOO_OLD, the pipe stays open for other commands.
 */
VELKARN_CLIENT_API int VELKARN_CALL velkarn_info(velkarn_client* client, velkarn_service_info* info,
                                                 uint32_t timeout_ms);

/* Closes the pipe and frees the client; NULL is allowed. Keeps the last error. */
VELKARN_CLIENT_API void VELKARN_CALL velkarn_close(velkarn_client* client);

/* A short English text for a result code; never NULL. */
VELKARN_CLIENT_API const char* VELKARN_CALL velkarn_result_text(int result);

/* The kit's version, VELKARN_MAKE_VERSION(major, minor, patch); the DLL's
   version resource carries the same. */
VELKARN_CLIENT_API uint32_t VELKARN_CALL velkarn_version(void);

#ifdef __cplusplus
}
#endif

#endif /* VELKARN_CLIENT_H */
