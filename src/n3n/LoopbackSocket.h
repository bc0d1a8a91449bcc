#pragma once

// For the files that talk to the edge's management port; they include
// <winsock2.h> before anything that includes <windows.h>.
#include <winsock2.h>

#include "common/UniqueResource.h"

namespace N3NHelper {

struct SocketTraits {
    using Value = SOCKET;
    static Value empty() { return INVALID_SOCKET; }
    static void close(Value value) { closesocket(value); }
};
// A socket, closed when it goes.
using UniqueSocket = UniqueResource<SocketTraits>;

}  // namespace N3NHelper
