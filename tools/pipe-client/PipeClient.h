#pragma once

#include <windows.h>

#include <string>

#include "common/UniqueResource.h"

#include "MessageText.h"

// A raw client of the service's pipe for the tests and the benchmark. Messages
// and replies are raw bytes, one pipe message each, of any length, and the
// pipe's server is not checked, so a test can play a misbehaving client or
// talk to a rival. Launchers and velkarn-client use the client kit
// (include/velkarn_client.h), which checks the server and bounds every wait.
class PipeClient {
public:
    PipeClient() = default;
    ~PipeClient();
    PipeClient(const PipeClient&) = delete;
    PipeClient& operator=(const PipeClient&) = delete;

    // Opens the pipe for identification only (SECURITY_SQOS_PRESENT |
    // SECURITY_IDENTIFICATION); waits up to waitMs for a busy instance (with
    // WaitNamedPipe) or a missing pipe (trying again every pollMs; 0: at once,
    // only yielding). False with lastError() set (2: no pipe, 231: busy).
    bool open(const std::string& pipeName, DWORD waitMs = 0, DWORD pollMs = 10);
    bool send(const std::string& message);
    // Reads one whole reply message, however long.
    bool receive(std::string& reply);
    bool request(const std::string& message, std::string& reply);
    void close();

    bool isOpen() const { return static_cast<bool>(handle_); }
    HANDLE handle() const { return handle_.get(); }
    DWORD lastError() const { return lastError_; }

private:
    UniqueFileHandle handle_;
    DWORD lastError_ = 0;
};

extern const char* const defaultPipeName;  // "\\.\pipe\TralvoVelkarn"
