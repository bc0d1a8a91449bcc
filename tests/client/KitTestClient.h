#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "TestPipeServer.h"
#include "velkarn_client.h"

// A kit client of the server's pipe, closed again at the end.
class KitClient {
public:
    explicit KitClient(const TestPipeServer& server)
    {
        velkarn_open_options options = {};
        options.pipe_name = server.name().c_str();
        options.expected_server_pid = GetCurrentProcessId();
        openResult_ = velkarn_open_with(&options, 5000, &client_);
    }
    ~KitClient() { velkarn_close(client_); }
    KitClient(const KitClient&) = delete;
    KitClient& operator=(const KitClient&) = delete;

    int openResult() const { return openResult_; }
    velkarn_client* get() const { return client_; }

    // One raw request with a buffer for every reply; the reply's bytes.
    int request(const std::string& message, std::string& reply, uint32_t timeoutMs = 5000) const
    {
        char buffer[VELKARN_REPLY_BUFFER_SIZE];
        uint32_t length = 0;
        const int result =
            velkarn_request(client_, message.data(), static_cast<uint32_t>(message.size()), buffer,
                            sizeof buffer, &length, timeoutMs);
        reply.assign(buffer, result == VELKARN_OK ? length : 0);
        return result;
    }

private:
    velkarn_client* client_ = nullptr;
    int openResult_ = -1;
};

// What the kit sends for a community, in this process's ANSI code page: the
// connect's result, the last error it left, and the messages a server of this
// test's own received (it answers every message with the reply).
struct ConnectSent {
    int result;
    DWORD error;
    std::vector<std::string> messages;
};

template <typename Text>
ConnectSent connectSending(const Text* community, const std::string& reply)
{
    TestPipeServer server(TestPipeServer::Answer::Fixed, reply);
    const KitClient client(server);
    ConnectSent sent{client.openResult(), 0, {}};
    if (sent.result == VELKARN_OK) {
        if constexpr (sizeof(Text) == 1)
            sent.result = velkarn_connect(client.get(), community, 5000);
        else
            sent.result = velkarn_connect_w(client.get(), community, 5000, nullptr, 0);
        sent.error = GetLastError();
    }
    sent.messages = server.messages();
    return sent;
}

// A community given as UTF-8 and as UTF-16: either is sent as the ANSI bytes
// (result VELKARN_OK), or refused unsent with the result and last error.
struct CommunityCase {
    const char* name;
    const char* utf8;
    const wchar_t* wide;
    int result;
    DWORD error;
    std::string ansi;
};

inline void expectCommunitySent(const CommunityCase& c)
{
    const std::vector<std::string> expected = c.result == VELKARN_OK
                                                  ? std::vector<std::string>{"connect: " + c.ansi}
                                                  : std::vector<std::string>{};
    for (const ConnectSent& sent : {connectSending(c.utf8, "Connected to " + c.ansi),
                                    connectSending(c.wide, "Connected to " + c.ansi)}) {
        EXPECT_EQ(sent.result, c.result) << velkarn_result_text(sent.result);
        EXPECT_EQ(sent.error, c.error);
        EXPECT_EQ(sent.messages, expected);
    }
}
