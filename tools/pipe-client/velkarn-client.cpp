// Sends messages to the service's pipe and prints each reply.
//
//   velkarn-client [--pipe NAME] [--wait-ms N] MESSAGE...
//
// MESSAGE is text with escapes (\n \r \t \0 \\ \xHH), or --empty for a
// zero-length message, or --bytes=N for N bytes of 'x'. All messages go over one
// connection, one reply awaited after each. Exit codes: 0 all answered, 2 no
// pipe, 3 pipe busy, 4 other open failure, 5 the conversation broke off.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PipeClient.h"

int main(int argc, char* argv[])
{
    std::string pipeName = defaultPipeName;
    DWORD waitMs = 5000;
    std::vector<std::string> messages;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--pipe" && i + 1 < argc)
            pipeName = argv[++i];
        else if (argument == "--wait-ms" && i + 1 < argc)
            waitMs = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
        else if (argument == "--empty")
            messages.emplace_back();
        else if (argument.rfind("--bytes=", 0) == 0)
            messages.emplace_back(std::strtoul(argument.c_str() + 8, nullptr, 10), 'x');
        else
            messages.push_back(unescapeMessage(argument));
    }
    if (messages.empty()) {
        std::printf("Usage: %s [--pipe NAME] [--wait-ms N] MESSAGE... (--empty, --bytes=N)\n", argv[0]);
        return 1;
    }

    PipeClient client;
    if (!client.open(pipeName, waitMs)) {
        const DWORD error = client.lastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            std::printf("No pipe %s: is the service running? (error %lu)\n", pipeName.c_str(), error);
            return 2;
        }
        if (error == ERROR_PIPE_BUSY) {
            std::printf("Pipe %s is busy with another client (error %lu)\n", pipeName.c_str(), error);
            return 3;
        }
        std::printf("Cannot open %s (error %lu)\n", pipeName.c_str(), error);
        return 4;
    }

    for (const std::string& message : messages) {
        std::printf("> %s\n", escapeForDisplay(message).c_str());
        std::fflush(stdout);
        std::string reply;
        if (!client.request(message, reply)) {
            std::printf("! no reply (error %lu)\n", client.lastError());
            return 5;
        }
        std::printf("< %s\n", escapeForDisplay(reply).c_str());
        std::fflush(stdout);
    }
    return 0;
}
