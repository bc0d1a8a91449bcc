#include <gtest/gtest.h>

#include "PipeServer.h"

namespace {

// Wine accepts both flags and enforces neither: a creation with
// FILE_FLAG_FIRST_PIPE_INSTANCE joins a pipe that allows more instances, and
// there is no network redirector to refuse a remote client with. The security
// tests show both refusals where the system enforces them (Windows); here the
// flags are checked as the service passes them, so that a build without them
// fails everywhere.
TEST(PipeSettings, TheServiceNeverJoinsAnotherProcesssPipeAndServesOnlyLocalClients)
{
    const DWORD firstInstance = FILE_FLAG_FIRST_PIPE_INSTANCE;
    const DWORD localOnly = PIPE_REJECT_REMOTE_CLIENTS;
    EXPECT_EQ(Velkarn::pipeOpenMode & firstInstance, firstInstance);
    EXPECT_EQ(Velkarn::pipeMode & localOnly, localOnly);
}

}  // namespace
