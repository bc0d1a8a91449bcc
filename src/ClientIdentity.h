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

// The client's account: the one of the token it lends while the server
// impersonates it, else (a client that opened the pipe at the anonymous level
// lends none that can be read) the one its process runs under; when neither
// is known, the impersonation's failure.
ClientFact clientAccount(const ClientFact& impersonated, const ClientFact& process);

// The line that opens each conversation: "Client: " and the description.
extern const char* const clientLinePrefix;

enum class Identification { Done, StillImpersonating };

// Learns who is at the other end of the connected pipe: its process id, the
// file name of its image and its account (clientAccount). Account names are
// looked up by SID once per process, and waited for at most
// accountLookupBoundMs (AccountNames.h). The token is taken
// while impersonating the client (it may allow no more than identification)
// and the thread reverts at once, before anything else runs; StillImpersonating
// when it could not revert, and then the thread must not go on serving.
// account receives the account's text alone ("VM\alice", or "unknown (error N)").
Identification identifyClient(HANDLE pipe, std::string& description, std::string& account);

}  // namespace Velkarn
