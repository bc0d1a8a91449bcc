#include "PipeClient.h"

#include <vector>

#include "velkarn_client.h"

const char* const defaultPipeName = VELKARN_PIPE_NAME;

PipeClient::~PipeClient()
{
    close();
}

bool PipeClient::open(const std::string& pipeName, DWORD waitMs, DWORD pollMs)
{
    close();
    const DWORD startTick = GetTickCount();
    for (;;) {
        // Identification only: a rival server that took the name can learn who
        // we are but can never act as us.
        handle_.reset(CreateFileA(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (handle_)
            break;
        lastError_ = GetLastError();
        const DWORD elapsed = GetTickCount() - startTick;
        if (elapsed >= waitMs || (lastError_ != ERROR_PIPE_BUSY && lastError_ != ERROR_FILE_NOT_FOUND))
            return false;
        if (lastError_ == ERROR_PIPE_BUSY) {
            // Other clients hold both instances, or the service is between
            // two clients: wait until an instance is free, then try again.
            WaitNamedPipeA(pipeName.c_str(), waitMs - elapsed);
        } else {
            // No pipe yet: the service is not (yet) running.
            Sleep(pollMs);
        }
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(handle_.get(), &mode, nullptr, nullptr)) {
        lastError_ = GetLastError();
        close();
        return false;
    }
    lastError_ = 0;
    return true;
}

bool PipeClient::send(const std::string& message)
{
    DWORD written = 0;
    if (!WriteFile(handle_.get(), message.data(), static_cast<DWORD>(message.size()), &written, nullptr)) {
        lastError_ = GetLastError();
        return false;
    }
    return true;
}

bool PipeClient::receive(std::string& reply)
{
    reply.clear();
    std::vector<char> buffer(4096);
    for (;;) {
        DWORD read = 0;
        if (ReadFile(handle_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
            reply.append(buffer.data(), read);
            return true;
        }
        lastError_ = GetLastError();
        if (lastError_ != ERROR_MORE_DATA)
            return false;
        reply.append(buffer.data(), read);
    }
}

bool PipeClient::request(const std::string& message, std::string& reply)
{
    return send(message) && receive(reply);
}

void PipeClient::close()
{
    handle_.reset();
}
