// The client kit against the installed, running service, driven from C
// (LauncherCommands.c) the way a launcher uses it: connect, status, info and
// disconnect, a failed connect's reason, a pipe busy with another client, the
// service's state when there is no pipe, and a rival that holds the pipe's
// name before the service starts.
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

// The info command as the service answers it (see the reply's form in the
// header): the held edge, then none, each with the time its state began.
TEST_F(ClientKitService, InfoTellsTheHeldEdgeAndTheStateItsIn)
{
    ASSERT_TRUE(service().installAndWaitForPipe()) << service().installReport();
    velkarn_service_info info = {};

    expectOutcome(launcher_connect("home"), VELKARN_OK);
    expectOutcome(launcher_info(&info), VELKARN_OK);
    EXPECT_EQ(info.connected, 1);
    EXPECT_STREQ(info.community, "home");
    EXPECT_EQ(info.pid, edgeRecord().pid);
    EXPECT_EQ(std::string(info.supernode), std::string(CONFIGURED_SUPERNODE_HOST) + ":27335");
    // The stand-in keeps running by its word: it has no management API to ask.
    EXPECT_EQ(info.reached, VELKARN_REACHED_UNKNOWN);
    EXPECT_EQ(std::string(info.since).size(), 24u) << info.since;
    EXPECT_STREQ(info.failure, "");
    const std::string connectedSince = info.since;

    expectOutcome(launcher_disconnect(), VELKARN_OK);
    expectOutcome(launcher_info(&info), VELKARN_OK);
    EXPECT_EQ(info.connected, 0);
    EXPECT_STREQ(info.community, "");
    EXPECT_EQ(info.pid, 0u);
    // ISO 8601 in UTC compares as text.
    EXPECT_GE(std::string(info.since), connectedSince);
}

// A failed connect's reply says only that it failed; the kit asks info on the
// same pipe and hands back the ERROR line's text.
TEST_F(ClientKitService, FailedConnectSaysWhy)
{
    service().removeEdgeProgram();
    ASSERT_TRUE(service().installAndWaitForPipe()) << service().installReport();
    char reason[VELKARN_INFO_TEXT_SIZE] = "unchanged";

    expectOutcome(launcher_connect_with_reason("home", reason, sizeof reason), VELKARN_ERROR_CONNECT_FAILED);
    EXPECT_STREQ(reason, "Failed to locate n3n-edge.exe. Aborting...");

    velkarn_service_info info = {};
    expectOutcome(launcher_info(&info), VELKARN_OK);
    EXPECT_STREQ(info.failure, reason);
    EXPECT_EQ(std::string(info.failed_at).size(), 24u) << info.failed_at;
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

// Without a pipe the open tells why: a service that is not installed or is
// stopped at once, whatever the wait.
TEST_F(ClientKitService, MissingOrStoppedServiceIsReportedAtOnce)
{
    ASSERT_EQ(queryServiceState(serviceName), 0u);  // the fixture removed it
    const DWORD waitMs = 60000;

    ULONGLONG start = GetTickCount64();
    const launcher_outcome missing = launcher_open_and_close(waitMs);
    const ULONGLONG missingMs = GetTickCount64() - start;

    ASSERT_TRUE(service().installAndWaitForPipe()) << service().installReport();
    ASSERT_TRUE(service().stopService());
    start = GetTickCount64();
    const launcher_outcome stopped = launcher_open_and_close(waitMs);
    const ULONGLONG stoppedMs = GetTickCount64() - start;

    expectOutcome(missing, VELKARN_ERROR_NOT_INSTALLED);
    EXPECT_EQ(missing.system_error, static_cast<unsigned long>(ERROR_SERVICE_DOES_NOT_EXIST));
    expectOutcome(stopped, VELKARN_ERROR_SERVICE_STOPPED);
    EXPECT_EQ(stopped.system_error, static_cast<unsigned long>(ERROR_SERVICE_NOT_ACTIVE));
    // Neither waits for a pipe that will not come.
    EXPECT_LT(missingMs, waitMs / 2);
    EXPECT_LT(stoppedMs, waitMs / 2);
}

// A service registered under the service's name that starts slowly and then
// runs without a pipe (the slow-start stand-in): the open waits for the pipe
// while the service starts or runs, and says which it was when its wait ends.
class ClientKitStartingService : public ClientKitService {
protected:
    void TearDown() override
    {
        // A stalled start goes on once the gate opens; the fixture removes it.
        SetEvent(gate_.get());
        ClientKitService::TearDown();
    }

    void startStalledService()
    {
        gate_.reset(CreateEventA(nullptr, TRUE, FALSE, "Global\\VelkarnTestStartGate"));
        ASSERT_TRUE(gate_) << GetLastError();
        const UniqueServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
        ASSERT_TRUE(manager) << GetLastError();
        const std::string imagePath = "\"" + testDirectory() + "slow-start-service.exe\" stalled";
        const UniqueServiceHandle created(CreateServiceA(manager.get(), serviceName, serviceName, SERVICE_ALL_ACCESS,
                                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                                         SERVICE_ERROR_NORMAL, imagePath.c_str(), nullptr, nullptr,
                                                         nullptr, nullptr, nullptr));
        ASSERT_TRUE(created) << GetLastError();
        ASSERT_TRUE(StartServiceA(created.get(), 0, nullptr)) << GetLastError();
        ASSERT_EQ(queryServiceState(serviceName), static_cast<DWORD>(SERVICE_START_PENDING));
    }

    void openGate() { ASSERT_TRUE(SetEvent(gate_.get())) << GetLastError(); }

private:
    UniqueHandle gate_;
};

TEST_F(ClientKitStartingService, OpenWaitsWhileTheServiceStartsOrRunsWithoutItsPipe)
{
    ASSERT_NO_FATAL_FAILURE(startStalledService());
    const DWORD waitMs = 600;

    const launcher_outcome oneTry = launcher_open_and_close(0);
    const ULONGLONG start = GetTickCount64();
    const launcher_outcome starting = launcher_open_and_close(waitMs);
    const ULONGLONG startingMs = GetTickCount64() - start;
    ASSERT_NO_FATAL_FAILURE(openGate());
    ASSERT_TRUE(waitUntil(serviceRunning));
    const launcher_outcome running = launcher_open_and_close(waitMs);

    expectOutcome(oneTry, VELKARN_ERROR_SERVICE_STARTING);
    expectOutcome(starting, VELKARN_ERROR_SERVICE_STARTING);
    EXPECT_EQ(starting.system_error, static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
    // It waited for the pipe rather than answer at once.
    EXPECT_GE(startingMs, waitMs);
    expectOutcome(running, VELKARN_ERROR_NO_PIPE_YET);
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

    // Once the rival has gone the service takes its name again when it next
    // tries; the kit's open waits for that, and then talks to it.
    rival.stop();
    expectOutcome(launcher_open_and_close(90000), VELKARN_OK);
    expectOutcome(launcher_disconnect(), VELKARN_OK);
}

}  // namespace
