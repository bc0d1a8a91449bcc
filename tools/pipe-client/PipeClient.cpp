#include "PipeClient.h"

#include <vector>

const char* const defaultPipeName = "\\\\.\\pipe\\TralvoVelkarn";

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
        handle_ = CreateFileA(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (handle_ != INVALID_HANDLE_VALUE)
            break;
        lastError_ = GetLastError();
        const DWORD elapsed = GetTickCount() - startTick;
        if (elapsed >= waitMs || (lastError_ != ERROR_PIPE_BUSY && lastError_ != ERROR_FILE_NOT_FOUND))
            return false;
        if (lastError_ == ERROR_PIPE_BUSY) {
            // Another client holds the one instance, or the service is between
            // two clients: wait until the instance is free, then try again.
            WaitNamedPipeA(pipeName.c_str(), waitMs - elapsed);
        } else {
            // No pipe yet: the service is not (yet) running.
            Sleep(pollMs);
        }
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(handle_, &mode, nullptr, nullptr)) {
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
    if (!WriteFile(handle_, message.data(), static_cast<DWORD>(message.size()), &written, nullptr)) {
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
        if (ReadFile(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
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
    if (handle_ != INVALID_HANDLE_VALUE) {
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
}

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string unescapeMessage(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        switch (next) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '0': out += '\0'; break;
        case 'x':
            if (i + 2 < text.size() + 0 && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
                out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
                i += 2;
            } else {
                out += "\\x";
            }
            break;
        default: out += next; break;
        }
    }
    return out;
}

std::string escapeForDisplay(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
