// The client kit against the installed, running service, driven from C
// (LauncherCommands.c) the way a launcher uses it: connect, status and
// disconnect, a pipe busy with another client, no service, and a rival that
// holds the pipe's name before the service starts.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "LauncherCommands.h"
#include "PipeClient.h"
#include "ServiceTestSupport.h"
#include "common/UniqueResource.h"
#include "velkarn_client.h"

namespace {

using namespace testing_support;

// The stand-in's arguments: start tralvo -c <community> -l <supernode>.
const size_t communityArgument = 4;

std::string edgeCommunity(const EdgeRecord& edge)
{
    return edge.arguments.size() > communityArgument ? edge.arguments[communityArgument] : "<no edge>";
}

void expectOutcome(const launcher_outcome& outcome, int result)
{
    EXPECT_EQ(outcome.result, result) << velkarn_result_text(outcome.result) << ", error "
                                      << outcome.system_error;
}

class ClientKitService : public RunningServiceTest {
protected:
    ClientKitService() : RunningServiceTest("client kit") {}
};

TEST_F(ClientKitService, ConnectsForACommunityAndDisconnects)
{
    ASSERT_TRUE(service().installAndWaitForPipe()) << service().installReport();

    expectOutcome(launcher_connect("home"), VELKARN_OK);
    // The kit puts the community at the tenth byte: "home" arrives whole.
    EXPECT_EQ(edgeCommunity(edgeRecord()), "home");
    expectOutcome(launcher_connect(nullptr), VELKARN_OK);
    EXPECT_EQ(edgeCommunity(edgeRecord()), "main");
    const DWORD edge = edgeRecord().pid;
    ASSERT_TRUE(processRunning(edge));

    expectOutcome(launcher_disconnect(), VELKARN_OK);
    EXPECT_FALSE(processRunning(edge));
}

TEST_F(ClientKitService, ConnectTheServiceCouldNotCarryOutIsItsOwnResult)
{
    service().removeEdgeProgram();
    ASSERT_TRUE(service().installAndWaitForPipe()) << service().installReport();

    expectOutcome(launcher_connect("home"), VELKARN_ERROR_CONNECT_FAILED);
    expectOutcome(launcher_connect(nullptr), VELKARN_ERROR_CONNECT_FAILED);
}

// Needs the service's status command.
TEST_F(ClientKitService, StatusNamesTheCommunityOfTheHeldEdge)
{
    ASSERT_TRUE(service().installAndWaitForPipe()) << service().installReport();
    int connected = -1;
    char community[VELKARN_MAX_COMMUNITY + 1] = "x";

    expectOutcome(launcher_status(&connected, community, sizeof community), VELKARN_OK);
    EXPECT_EQ(connected, 0);
    EXPECT_STREQ(community, "");

    expectOutcome(launcher_connect("home"), VELKARN_OK);
    expectOutcome(launcher_status(&connected, community, sizeof community), VELKARN_OK);
    EXPECT_EQ(connected, 1);
    EXPECT_STREQ(community, "home");

    expectOutcome(launcher_disconnect(), VELKARN_OK);
    expectOutcome(launcher_status(&connected, community, sizeof community), VELKARN_OK);
    EXPECT_EQ(connected, 0);
}

// The pipe's two instances, one serving a client and one where the next
// waits: while both are taken, the kit reports the pipe busy once its wait is
// over, and gets through once the other clients leave. (The client served is
// let go 5 s after the other came, so the kit's first two tries follow at once.)
TEST_F(ClientKitService, WaitsWhileOtherClientsHoldThePipe)
{
    ASSERT_TRUE(service().installAndWaitForPipe()) << service().installReport();
    // The other clients' thread opens, holds and closes both instances.
    std::promise<DWORD> held;
    std::future<DWORD> holding = held.get_future();
    std::promise<void> leave;
    std::thread other([&held, left = leave.get_future()]() mutable {
        PipeClient served;
        PipeClient waiting;
        const bool opened =
            served.open(defaultPipeName, 20000) && waiting.open(defaultPipeName, 20000);
        held.set_value(opened ? 0 : std::max(served.lastError(), waiting.lastError()) + 1);
        left.wait();
        Sleep(500);  // the kit is waiting by now, most likely; if not, it gets in at once
        served.close();
        waiting.close();
    });
    const DWORD holdError = holding.get();

    const launcher_outcome noWait = launcher_open_and_close(0);
    const launcher_outcome shortWait = launcher_open_and_close(300);
    leave.set_value();
    const launcher_outcome longWait = launcher_open_and_close(20000);
    other.join();

    ASSERT_EQ(holdError, 0u);
    expectOutcome(noWait, VELKARN_ERROR_BUSY);
    EXPECT_EQ(noWait.system_error, static_cast<unsigned long>(ERROR_PIPE_BUSY));
    expectOutcome(shortWait, VELKARN_ERROR_BUSY);
    expectOutcome(longWait, VELKARN_OK);
}

TEST_F(ClientKitService, NoServiceIsReportedAtOnce)
{
    ASSERT_EQ(queryServiceState(serviceName), 0u);  // the fixture removed it
    const DWORD waitMs = 60000;

    const ULONGLONG start = GetTickCount64();
    const launcher_outcome outcome = launcher_open_and_close(waitMs);
    const ULONGLONG elapsedMs = GetTickCount64() - start;

    expectOutcome(outcome, VELKARN_ERROR_NO_SERVICE);
    // A missing pipe is no busy one: the wait is not spent on it.
    EXPECT_LT(elapsedMs, waitMs / 2);
    EXPECT_EQ(outcome.system_error, static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
}

// A one-instance server of the service's pipe name, of this test's own: it
// serves client after client and counts the bytes they write. Its thread
// creates, uses and closes the pipe; stop() only signals it.
class RivalServer {
public:
    RivalServer() : stop_(CreateEventA(nullptr, TRUE, FALSE, nullptr))
    {
        std::promise<DWORD> created;
        std::future<DWORD> creation = created.get_future();
        thread_ = std::thread([this, result = std::move(created)]() mutable { serve(result); });
        creationError_ = creation.get();
    }
    ~RivalServer() { stop(); }
    RivalServer(const RivalServer&) = delete;
    RivalServer& operator=(const RivalServer&) = delete;

    DWORD creationError() const { return creationError_; }
    int clients() const { return clients_; }
    DWORD bytesReceived() const { return bytesReceived_; }

    void stop()
    {
        if (!thread_.joinable())
            return;
        SetEvent(stop_.get());
        thread_.join();
    }

private:
    // Ends an overlapped call on the pipe: its own end, or its cancel at the
    // stop. The call's error code, 0 when it succeeded.
    DWORD finishCall(HANDLE pipe, OVERLAPPED& call, BOOL completed, DWORD& transferred) const
    {
        transferred = 0;
        const DWORD started = completed ? 0 : GetLastError();
        if (started != 0 && started != ERROR_IO_PENDING)
            return started;
        const HANDLE events[] = {call.hEvent, stop_.get()};
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0)
            CancelIoEx(pipe, &call);
        return GetOverlappedResult(pipe, &call, &transferred, TRUE) ? 0 : GetLastError();
    }

    bool stopped() const { return WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0; }

    void serve(std::promise<DWORD>& created)
    {
        const UniqueHandle ioEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        if (!ioEvent || !stop_) {
            created.set_value(GetLastError());
            return;
        }
        const UniqueFileHandle pipe(CreateNamedPipeA(
            defaultPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 512, 512, 0, nullptr));
        created.set_value(pipe ? 0 : GetLastError());
        if (!pipe)
            return;
        while (!stopped()) {
            OVERLAPPED connect = {};
            connect.hEvent = ioEvent.get();
            DWORD transferred = 0;
            const DWORD connectError =
                finishCall(pipe.get(), connect, ConnectNamedPipe(pipe.get(), &connect), transferred);
            // 535: the client came before the call; 232: it has gone already.
            if (!stopped() &&
                (connectError == 0 || connectError == ERROR_PIPE_CONNECTED || connectError == ERROR_NO_DATA)) {
                ++clients_;
                for (;;) {
                    char buffer[1024];
                    OVERLAPPED read = {};
                    read.hEvent = ioEvent.get();
                    const DWORD readError = finishCall(
                        pipe.get(), read, ReadFile(pipe.get(), buffer, sizeof buffer, nullptr, &read), transferred);
                    bytesReceived_ += transferred;
                    if (readError != 0 && readError != ERROR_MORE_DATA)
                        break;
                }
            }
            DisconnectNamedPipe(pipe.get());
        }
    }

    const UniqueHandle stop_;
    DWORD creationError_ = 0;
    std::thread thread_;
    std::atomic<int> clients_{0};
    std::atomic<DWORD> bytesReceived_{0};
};

TEST_F(ClientKitService, RivalThatTookTheNameFirstGetsNoByte)
{
    RivalServer rival;
    ASSERT_EQ(rival.creationError(), 0u);
    const ProcessResult installer = service().run("--install");
    ASSERT_TRUE(installer.started) << installer.output;
    ASSERT_TRUE(waitUntil(serviceRunning)) << installer.output;

    expectOutcome(launcher_connect("home"), VELKARN_ERROR_NOT_THE_SERVICE);
    const ProcessResult tool = runProgram(testDirectory() + "velkarn-client.exe",
                                          "velkarn-client.exe \"connect: home\"", "");
    ASSERT_TRUE(tool.started) << tool.output;
    EXPECT_EQ(tool.exitCode, 6u) << tool.output;

    EXPECT_TRUE(waitUntil([&rival] { return rival.clients() >= 2; })) << rival.clients();
    EXPECT_EQ(rival.bytesReceived(), 0u);
    EXPECT_FALSE(edgeRecord().present);

    // Once the rival has gone the service takes its name, and the kit talks to it.
    rival.stop();
    EXPECT_TRUE(waitUntil([] { return launcher_disconnect().result == VELKARN_OK; }, 90000));
}

}  // namespace
