// The edge start under ANSI code page 932, where bytes 0x81-0x9F and 0xE0-0xFC
// lead a two-byte character. Quoted byte by byte, a lead byte followed by the
// quote or backslash that the quoting relies on swallowed it when the command
// line was converted, and the rest of the community became options of the
// LocalSystem edge. The community is converted to UTF-16 before it is quoted:
// bytes that are no text in the code page are refused, text reaches the edge as
// exactly one argument.
//
// Wine takes the ANSI code page from the locale its wineserver was started
// with; CTest runs these tests in a prefix of their own whose server starts with
// LC_ALL=ja_JP.UTF-8 (code page 932).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "PipeClient.h"
#include "ServiceTestSupport.h"
#include "common/StopSignal.h"
#include "n3n/EdgeConnection.h"
#include "n3n/Supernode.h"

namespace {

using namespace testing_support;

const char* const untranslatableLine = "Failed to start edge: community is not valid text in the ANSI code page";
const DWORD japaneseCodePage = 932;

// A lead byte before the quote: what redirected the edge to another supernode.
// Both fit the 19 bytes the edge takes, so that only the text decides.
const std::string redirectingCommunity = "\x81\" -l ev.il:7654";
// A whole two-byte character whose trail byte is 0x5C, the backslash, then a
// quote and an option: text, which must arrive unchanged as one argument.
const std::string backslashTrailCommunity = "a\x81\x5c\" -l ev.il:7654";

std::vector<std::string> expectedArguments(const std::string& edgePath, const std::string& community)
{
    return expectedEdgeArguments(edgePath, community, N3NHelper::supernodeHost);
}

// Edge control in this test's process: bin\n3n-edge.exe beside this exe.
class EdgeUnderCodePage932 : public ::testing::Test {
protected:
    const std::string directory = testDirectory();
    const std::string binDirectory = directory + "bin\\";

    void SetUp() override
    {
        ASSERT_EQ(GetACP(), japaneseCodePage)
            << "the test needs its own prefix started with LC_ALL=ja_JP.UTF-8";
        ASSERT_TRUE(stop.create()) << GetLastError();
        CreateDirectoryA(binDirectory.c_str(), nullptr);
        copyFileOrFail(directory + "n3n-edge.exe", binDirectory + "n3n-edge.exe");
        setEdgeMode(binDirectory, "");
        removeFile(binDirectory + "n3n-edge.record");
        removeFile(directory + "Velkarn.log");
    }

    void TearDown() override
    {
        control.disconnect();
        const EdgeRecord last = readEdgeRecord(binDirectory);
        if (last.present)
            endProcess(last.pid, binDirectory + "n3n-edge.exe");
    }

    StopSignal stop;
    N3NHelper::EdgeConnection control{stop};
};

TEST_F(EdgeUnderCodePage932, LeadByteBeforeAQuoteIsRefusedBeforeAnyStart)
{
    const bool connected = control.connect(redirectingCommunity);
    const DWORD lastError = GetLastError();

    EXPECT_FALSE(connected);
    EXPECT_EQ(lastError, static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    EXPECT_EQ(readLogEntries(directory + "Velkarn.log"), std::vector<LogEntry>{error(untranslatableLine)});
    EXPECT_FALSE(readEdgeRecord(binDirectory).present);
    EXPECT_FALSE(control.isConnected());
}

TEST_F(EdgeUnderCodePage932, TwoByteCharacterEndingInABackslashTravelsAsOneArgument)
{
    ASSERT_TRUE(control.connect(backslashTrailCommunity)) << GetLastError();
    const EdgeRecord started = readEdgeRecord(binDirectory);
    ASSERT_TRUE(started.present);
    EXPECT_EQ(started.arguments, expectedArguments(binDirectory + "n3n-edge.exe", backslashTrailCommunity));
}

// The same through the installed service, whose process takes the prefix's
// code page too.
class ServiceUnderCodePage932 : public RunningServiceTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GetACP(), japaneseCodePage) << "the test needs its own prefix started with LC_ALL=ja_JP.UTF-8";
        ASSERT_TRUE(service().installAndWaitForPipe()) << service().installReport();
    }
};

TEST_F(ServiceUnderCodePage932, RedirectingMessageIsRefusedAndTextReachesTheEdgeAsOneArgument)
{
    PipeClient client;
    ASSERT_NO_FATAL_FAILURE(openClient(client));
    const std::vector<LogEntry> refused =
        takeTurn(client, "connect: " + redirectingCommunity, "Connection to " + redirectingCommunity + " failed",
                 error("Connection to " + redirectingCommunity + " failed: 1113"));
    EXPECT_EQ(countEntries(refused, untranslatableLine), 1);
    EXPECT_FALSE(edgeRecord().present);

    takeTurn(client, "connect: " + backslashTrailCommunity, "Connected to " + backslashTrailCommunity,
             info("Connected to " + backslashTrailCommunity));
    const EdgeRecord edge = edgeRecord();
    ASSERT_TRUE(edge.present);
    EXPECT_EQ(edge.arguments,
              expectedArguments(service().binDirectory() + "n3n-edge.exe", backslashTrailCommunity));
    takeTurn(client, "disconnect", "Disconnected", info("Disconnected"));
    EXPECT_FALSE(processRunning(edge.pid));
}

}  // namespace
