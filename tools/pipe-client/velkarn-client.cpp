// Sends messages to the service's pipe and prints each reply, through the
// client kit: it talks only to the running service and never waits unbounded.
//
//   velkarn-client [--pipe NAME] [--server-pid N] [--wait-ms N] [--timeout-ms N] MESSAGE...
//
// MESSAGE is text with escapes (\n \r \t \0 \\ \xHH), or --empty for a
// zero-length message, or --bytes=N for N bytes of 'x'; a message longer than
// the service reads (512 bytes) is refused before anything is sent. All
// messages go over one connection, one reply awaited after each, for at most
// --timeout-ms. --wait-ms bounds the wait for a busy or not yet created pipe.
// --pipe and --server-pid name a pipe of your own and the process that must
// serve it. Exit codes: 0 all answered, 1 usage, 2 no pipe, 3 pipe busy,
// 4 other open failure, 5 the conversation broke off, 6 the pipe is served by
// another process than the service (nothing was sent).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "MessageText.h"
#include "velkarn_client.h"

namespace {

struct Arguments {
    velkarn_open_options options = {};
    DWORD waitMs = 5000;
    DWORD timeoutMs = VELKARN_CONNECT_TIMEOUT_MS;
    std::vector<std::string> messages;
};

bool parseArguments(int argc, char* argv[], Arguments& arguments)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--pipe" && hasValue)
            arguments.options.pipe_name = argv[++i];
        else if (argument == "--server-pid" && hasValue)
            arguments.options.expected_server_pid = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
        else if (argument == "--wait-ms" && hasValue)
            arguments.waitMs = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
        else if (argument == "--timeout-ms" && hasValue)
            arguments.timeoutMs = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
        else if (argument == "--empty")
            arguments.messages.emplace_back();
        else if (argument.rfind("--bytes=", 0) == 0)
            arguments.messages.emplace_back(std::strtoul(argument.c_str() + 8, nullptr, 10), 'x');
        else
            arguments.messages.push_back(unescapeMessage(argument));
    }
    return !arguments.messages.empty();
}

// A pipe that is not there yet may be a service still starting: tried again
// until the wait is over. A busy pipe the kit waits for itself.
int openWithin(const Arguments& arguments, velkarn_client*& client)
{
    const ULONGLONG deadline = GetTickCount64() + arguments.waitMs;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        const int result = velkarn_open_with(&arguments.options, left, &client);
        if (result != VELKARN_ERROR_NO_SERVICE || left == 0)
            return result;
        Sleep(left < 20 ? left : 20);
    }
}

// The open's failure said in a line, with the tool's exit code for it.
int reportFailedOpen(int result, const Arguments& arguments)
{
    const char* const pipeName =
        arguments.options.pipe_name != nullptr ? arguments.options.pipe_name : VELKARN_PIPE_NAME;
    const DWORD error = GetLastError();
    switch (result) {
    case VELKARN_ERROR_NO_SERVICE:
        std::printf("No pipe %s: is the service running? (error %lu)\n", pipeName, error);
        return 2;
    case VELKARN_ERROR_NOT_INSTALLED:
    case VELKARN_ERROR_SERVICE_STOPPED:
    case VELKARN_ERROR_SERVICE_STARTING:
    case VELKARN_ERROR_NO_PIPE_YET:
        std::printf("No pipe %s: %s (error %lu)\n", pipeName, velkarn_result_text(result), error);
        return 2;
    case VELKARN_ERROR_BUSY:
        std::printf("Pipe %s is busy with another client (error %lu)\n", pipeName, error);
        return 3;
    case VELKARN_ERROR_NOT_THE_SERVICE:
        if (arguments.options.expected_server_pid != 0)
            std::printf("Pipe %s is not served by process %lu: nothing sent (error %lu)\n", pipeName,
                        static_cast<unsigned long>(arguments.options.expected_server_pid), error);
        else
            std::printf("Pipe %s is not served by the running service %s: nothing sent (error %lu)\n", pipeName,
                        VELKARN_SERVICE_NAME, error);
        return 6;
    default:
        std::printf("Cannot open %s: %s (error %lu)\n", pipeName, velkarn_result_text(result), error);
        return 4;
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    Arguments arguments;
    if (!parseArguments(argc, argv, arguments)) {
        std::printf("Usage: %s [--pipe NAME] [--server-pid N] [--wait-ms N] [--timeout-ms N] MESSAGE... "
                    "(--empty, --bytes=N)\n",
                    argv[0]);
        return 1;
    }
    for (const std::string& message : arguments.messages) {
        if (message.size() > VELKARN_MAX_MESSAGE) {
            std::printf("A message of %lu bytes is longer than the %d the service reads; nothing sent\n",
                        static_cast<unsigned long>(message.size()), VELKARN_MAX_MESSAGE);
            return 1;
        }
    }
    velkarn_client* client = nullptr;
    const int opened = openWithin(arguments, client);
    if (opened != VELKARN_OK)
        return reportFailedOpen(opened, arguments);

    int exitCode = 0;
    for (const std::string& message : arguments.messages) {
        std::printf("> %s\n", escapeForDisplay(message).c_str());
        std::fflush(stdout);
        char reply[VELKARN_REPLY_BUFFER_SIZE];
        uint32_t replyLength = 0;
        const int result = velkarn_request(client, message.data(), static_cast<uint32_t>(message.size()), reply,
                                           sizeof reply, &replyLength, arguments.timeoutMs);
        if (result != VELKARN_OK) {
            const DWORD error = GetLastError();
            std::printf("! no reply: %s (error %lu)\n", velkarn_result_text(result), error);
            exitCode = 5;
            break;
        }
        std::printf("< %s\n", escapeForDisplay(std::string(reply, replyLength)).c_str());
        std::fflush(stdout);
    }
    velkarn_close(client);
    return exitCode;
}
