// An edge's start whose starter is killed at any moment of it. The edge is in
// its kill-on-close job from its first instruction, so no moment of the start
// leaves an edge behind: neither one running unheld nor one suspended, which
// would hold bin\n3n-edge.exe open so that it could not be replaced.
// The starter is tools/edge-starter (EdgeProcess, as the service uses it),
// copied beside this test exe with the stand-in as bin\n3n-edge.exe.
#include <gtest/gtest.h>

#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include "SystemReadBack.h"
#include "TestSupport.h"

namespace {

using namespace testing_support;

// The kills fall this far apart, from the moment the starter begins the start,
// over the whole of it and past it: under Wine the CreateProcess alone takes
// about 25 ms, more on a loaded machine.
const int killRounds = 12;
const DWORD killStepMs = 5;
// Under Wine a process whose starter died mid-start shows in the process
// list only once its own start-up has run, some tens of ms later: each round
// gives it this long to show before looking.
const DWORD settleMs = 500;
// How long ending a job's processes may take once its last handle is gone.
const DWORD jobEndBoundMs = 5000;
const DWORD starterBoundMs = 20000;

bool samePath(const std::string& a, const std::string& b)
{
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), static_cast<int>(a.size()),
                          b.c_str(), static_cast<int>(b.size())) == CSTR_EQUAL;
}

class EdgeStartKill : public ::testing::Test {
protected:
    const std::string directory = testDirectory();
    const std::string edgePath = directory + "bin\\n3n-edge.exe";
    const std::string starterPath = directory + "edge-starter.exe";

    void SetUp() override
    {
        copyFileOrFail(directory + "n3n-edge.exe", edgePath);
        setEdgeMode(directory + "bin\\", "");
    }

    void TearDown() override
    {
        for (DWORD pid : edgesRunning())
            endProcess(pid, edgePath);
        const int stranded = endStrandedWineLoaders();
        if (stranded > 0)
            std::cout << "Ended " << stranded << " Wine loader(s) of the edge left waiting for the wineserver\n";
    }

    // Under Wine, a starter killed after the edge's process was created in its
    // job, but before Wine's loader for it had joined the wineserver, leaves
    // that loader waiting for the wineserver's answer for ever: a Unix process
    // (argv "<Wine loader> <edge path> ...") that no Windows call shows and
    // that is never an edge, but holds this test's Unix standard error (ctest
    // would wait for it) and outlives even `wineserver -k`. The ones of this
    // test's copy of the edge are ended by their Unix pid, from a Unix shell
    // (which Wine starts without waiting for it); how many it ended.
    int endStrandedWineLoaders() const
    {
        char loader[MAX_PATH] = {};
        if (!runningUnderWine() || GetEnvironmentVariableA("VELKARN_WINE_LOADER", loader, sizeof loader) == 0)
            return 0;
        const std::string expected = directory + "stranded-loader.argv";
        const std::string script = directory + "stranded-loader.sh";
        const std::string done = directory + "stranded-loader.done";
        removeFile(done);
        writeFileBytes(expected, std::string(loader) + '\0' + edgePath + '\0');
        writeFileBytes(script, "argv='" + unixPath(expected) + "'\n"
                               "length=$(wc -c < \"$argv\")\n"
                               "ended=0\n"
                               "for process in /proc/[0-9]*; do\n"
                               "  if head -c \"$length\" \"$process/cmdline\" 2>/dev/null | cmp -s - \"$argv\"; then\n"
                               "    kill -9 \"${process#/proc/}\" && ended=$((ended + 1))\n"
                               "  fi\n"
                               "done\n"
                               "echo $ended > '" + unixPath(done) + ".part'\n"
                               "mv '" + unixPath(done) + ".part' '" + unixPath(done) + "'\n");
        const bool ran = runProcess("/bin/sh \"" + unixPath(script) + "\"").started &&
                         waitUntil([&] { return fileExists(done); });
        EXPECT_TRUE(ran) << "the shell that ends stranded loaders did not run";
        return ran ? std::stoi("0" + readFileBytes(done)) : 0;
    }

    // The processes of this test's copy of the edge that still run (a
    // suspended one among them).
    std::vector<DWORD> edgesRunning() const
    {
        std::vector<DWORD> running;
        for (DWORD pid : processesNamed("n3n-edge.exe"))
            if (samePath(processImagePath(pid), edgePath) && processRunning(pid))
                running.push_back(pid);
        return running;
    }

    // Starts the starter, and kills it killAfterMs after it set its event.
    void startAndKillAfter(int round, DWORD killAfterMs)
    {
        const std::string eventName =
            "VelkarnEdgeStarter-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(round);
        const UniqueHandle started(CreateEventA(nullptr, TRUE, FALSE, eventName.c_str()));
        ASSERT_TRUE(started) << GetLastError();
        std::string commandLine = "\"" + starterPath + "\" " + eventName;
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info = {};
        ASSERT_TRUE(CreateProcessA(starterPath.c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                                   CREATE_NO_WINDOW, nullptr, directory.c_str(), &startup, &info))
            << GetLastError();
        const UniqueHandle starter(info.hProcess);
        const UniqueHandle starterThread(info.hThread);
        const HANDLE waits[] = {started.get(), starter.get()};
        ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, starterBoundMs), static_cast<DWORD>(WAIT_OBJECT_0))
            << "the starter ended or never began its start";
        if (killAfterMs > 0)
            Sleep(killAfterMs);
        ASSERT_TRUE(TerminateProcess(starter.get(), 9)) << GetLastError();
        ASSERT_EQ(WaitForSingleObject(starter.get(), starterBoundMs), static_cast<DWORD>(WAIT_OBJECT_0));
    }
};

TEST_F(EdgeStartKill, AStarterKilledAtAnyMomentOfTheStartLeavesNoEdge)
{
    for (int round = 0; round < killRounds; ++round) {
        const DWORD killAfterMs = static_cast<DWORD>(round) * killStepMs;
        ASSERT_NO_FATAL_FAILURE(startAndKillAfter(round, killAfterMs));
        Sleep(settleMs);
        std::vector<DWORD> left;
        const bool none = waitUntil(
            [&] {
                left = edgesRunning();
                return left.empty();
            },
            jobEndBoundMs);
        EXPECT_TRUE(none) << "killed " << killAfterMs << " ms into the start: " << left.size()
                          << " edge(s) left, the first pid " << (left.empty() ? 0 : left.front());
        for (DWORD pid : left)
            endProcess(pid, edgePath);
    }
}

}  // namespace
