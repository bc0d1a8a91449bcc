#pragma once

#include <windows.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A pipe of this test's own with the service's pipe settings, in this process,
// serving one client: it records every message and answers it as told. Its
// thread creates, uses and closes the pipe.
class TestPipeServer {
public:
    enum class Answer {
        Echo,    // "got " and the message
        Fixed,   // the fixed reply, whatever the message
        Silent,  // never answers; reads on until the client leaves
        HangUp,  // closes the pipe on the first message, unanswered
        Script,  // the replies in turn, the last one again after the end
    };

    explicit TestPipeServer(Answer answer = Answer::Echo, std::string fixedReply = {});
    // Answers the messages with these replies in turn.
    explicit TestPipeServer(std::vector<std::string> replies);
    ~TestPipeServer();
    TestPipeServer(const TestPipeServer&) = delete;
    TestPipeServer& operator=(const TestPipeServer&) = delete;

    const std::string& name() const { return name_; }
    DWORD creationError() const { return creationError_; }  // 0: the pipe exists
    std::vector<std::string> messages() const;

private:
    TestPipeServer(Answer answer, std::string fixedReply, std::vector<std::string> replies);
    void serve(std::promise<DWORD>& created);

    const std::string name_;
    const Answer answer_;
    const std::string fixedReply_;
    const std::vector<std::string> replies_;
    DWORD creationError_ = 0;
    std::thread thread_;
    std::atomic<bool> finished_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};
