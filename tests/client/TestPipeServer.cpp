/*
 * Runs a one-client named pipe server on a background thread that reads a message, records it and
 * answers according to answer_, until the client leaves or a write fails. The constructor returns
 * once the thread has reported whether the pipe exists, so a client can open name() straight away.
 * The destructor frees a thread still waiting for a client, then joins it. messages_ is guarded by
 * mutex_, and finished_ is atomic because both threads use it.
 */
#include "TestPipeServer.h"

#include <algorithm>

#include "TestSupport.h"
#include "common/UniqueResource.h"

namespace {

std::string uniquePipeName()
{
    // The process id separates test processes running at once, the counter the servers within one:
    // process 1234 gets names ending in 1234-1, then 1234-2.
    static std::atomic<int> counter{0};
    return "\\\\.\\pipe\\VelkarnClientTest-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++counter);
}

}  // namespace

TestPipeServer::TestPipeServer(Answer answer, std::string fixedReply)
    : TestPipeServer(answer, std::move(fixedReply), {})
{
}

TestPipeServer::TestPipeServer(std::vector<std::string> replies)
    : TestPipeServer(Answer::Script, {}, std::move(replies))
{
}

TestPipeServer::TestPipeServer(Answer answer, std::string fixedReply,
                               std::vector<std::string> replies)
    : name_(uniquePipeName()),
      answer_(answer),
      fixedReply_(std::move(fixedReply)),
      replies_(std::move(replies))
{
    std::promise<DWORD> created;
    std::future<DWORD> creation = created.get_future();
    // Started in the body, not the initializer list: thread_ is declared before finished_, mutex_
    // and messages_, which serve uses.
    thread_ = std::thread([this](std::promise<DWORD> result) { serve(result); }, std::move(created));
    creationError_ = creation.get();
}

TestPipeServer::~TestPipeServer()
{
    // A server still waiting for its client is released by a client that leaves at once.
    testing_support::waitUntil([this] {
        if (finished_)
            return true;
        // The handle closes as the lambda returns, so serve's next read fails and its loop ends.
        const UniqueFileHandle client(
            CreateFileA(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        return finished_.load();
    });
    thread_.join();
}

std::vector<std::string> TestPipeServer::messages() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

void TestPipeServer::serve(std::promise<DWORD>& created)
{
    const UniqueFileHandle pipe(CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX,
                                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096,
                                                 4096, 0, nullptr));
    // Reported before the wait for a client; otherwise the constructor would block while no client
    // knows the name yet.
    created.set_value(pipe ? 0 : GetLastError());
    // ERROR_PIPE_CONNECTED means a client opened the pipe before this call, which counts as
    // connected.
    if (pipe && (ConnectNamedPipe(pipe.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED)) {
        std::vector<char> buffer(4096);
        DWORD read = 0;
        // An empty message is a successful read of 0 bytes and is recorded as an empty string.
        while (ReadFile(pipe.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
            const std::string message(buffer.data(), read);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Recorded before answering, so a client holding its reply already finds the
                // message in messages().
                messages_.push_back(message);
            }
            if (answer_ == Answer::HangUp)
                break;
            if (answer_ == Answer::Silent)
                continue;
            std::string reply = answer_ == Answer::Echo ? "got " + message : fixedReply_;
            // The current message is already counted, so the index starts at 0: with two replies,
            // messages 1, 2 and 3 get replies 0, 1 and 1. messages() locks mutex_ itself, so the
            // lock above must be released first.
            if (answer_ == Answer::Script && !replies_.empty())
                reply = replies_[std::min(messages().size(), replies_.size()) - 1];
            DWORD written = 0;
            if (!WriteFile(pipe.get(), reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr))
                break;
        }
        DisconnectNamedPipe(pipe.get());
    }
    // Reached after a failed creation as well, so the destructor does not wait for a pipe that
    // never existed.
    finished_ = true;
}
