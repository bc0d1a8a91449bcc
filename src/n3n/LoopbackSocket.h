#pragma once

// For the files that talk to the edge's management port; they include
// <winsock2.h> before anything that includes <windows.h>.
#include <winsock2.h>

namespace N3NHelper {

// A socket, closed when it goes out of scope.
class ScopedSocket {
public:
    explicit ScopedSocket(SOCKET socket) : socket_(socket) {}
    ~ScopedSocket()
    {
        if (socket_ != INVALID_SOCKET) {
            const DWORD lastError = GetLastError();
            closesocket(socket_);
            SetLastError(lastError);
        }
    }
    ScopedSocket(const ScopedSocket&) = delete;
    ScopedSocket& operator=(const ScopedSocket&) = delete;
    SOCKET get() const { return socket_; }

private:
    SOCKET socket_;
};

}  // namespace N3NHelper
