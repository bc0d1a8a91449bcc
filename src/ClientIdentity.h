#pragma once

#include <windows.h>

#include <string>

namespace Velkarn {

// One fact about the client: its text, or why it could not be learned.
struct ClientFact {
    bool known = false;
    std::string text;  // when known
    DWORD error = 0;   // when not
};

// "process 4242 (launcher.exe), user VM\alice", each fact that could not be
// learned written as "unknown (error N)". The image and the user are shown
// with control bytes escaped, like everything else a client chooses.
std::string describeClient(const ClientFact& processId, const ClientFact& imageName, const ClientFact& user);

// The line that opens each conversation: "Client: " and the description.
extern const char* const clientLinePrefix;

enum class Identification { Done, StillImpersonating };

// Learns who is at the other end of the connected pipe: its process id, the
// file name of its image and the account of its token. The token is taken
// while impersonating the client (it may allow no more than identification)
// and the thread reverts at once, before anything else runs; StillImpersonating
// when it could not revert, and then the thread must not go on serving.
Identification identifyClient(HANDLE pipe, std::string& description);

}  // namespace Velkarn
