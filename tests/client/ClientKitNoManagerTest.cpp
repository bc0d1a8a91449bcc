// The kit when the service manager cannot be asked. This suite's prefix is its
// own: the case ends the prefix's service manager (Wine's services.exe), and a
// cleanup step stops the prefix's wineserver afterwards.
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <cstring>
#include <string>

#include "TestPipeServer.h"
#include "common/UniqueResource.h"
#include "velkarn_client.h"

namespace {

DWORD findProcess(const char* exeName)
{
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    if (!snapshot || !Process32First(snapshot.get(), &entry))
        return 0;
    do {
        if (_stricmp(entry.szExeFile, exeName) == 0)
            return entry.th32ProcessID;
    } while (Process32Next(snapshot.get(), &entry));
    return 0;
}

// With the pipe's server not given, the kit must ask the service manager:
// without an answer a pipe is left unwritten, and a missing pipe is all it
// can tell.
TEST(KitWithoutServiceManager, ChecksNothingItCannotAsk)
{
    TestPipeServer server(TestPipeServer::Answer::Echo);
    ASSERT_EQ(server.creationError(), 0u);
    const DWORD managerPid = findProcess("services.exe");
    ASSERT_NE(managerPid, 0u);
    const UniqueHandle manager(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, managerPid));
    ASSERT_TRUE(manager) << GetLastError();
    ASSERT_TRUE(TerminateProcess(manager.get(), 1)) << GetLastError();
    ASSERT_EQ(WaitForSingleObject(manager.get(), 10000), WAIT_OBJECT_0);

    velkarn_open_options options = {};
    options.pipe_name = server.name().c_str();
    velkarn_client* client = nullptr;
    EXPECT_EQ(velkarn_open_with(&options, 1000, &client), VELKARN_ERROR_SERVICE_QUERY_FAILED);
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_EQ(client, nullptr);

    const std::string missing = server.name() + "-missing";
    options.pipe_name = missing.c_str();
    EXPECT_EQ(velkarn_open_with(&options, 1000, &client), VELKARN_ERROR_NO_SERVICE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(server.messages().empty());
}

}  // namespace
