// velkarn-client, the pipe client for people: how its escapes, --empty and
// --bytes=N become message bytes, how it shows them, and its exit codes. The
// tool runs against a small server of this test's own on a pipe name of its
// own, told that this process is the pipe's one rightful server
// (--server-pid), so no service is installed and nothing is shared with other
// suites.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "CaseName.h"
#include "MessageText.h"
#include "TestPipeServer.h"
#include "TestSupport.h"
#include "common/UniqueResource.h"

namespace {

using namespace testing_support;

// ---------------------------------------------------------------------------
// The pure pieces: message text to bytes, bytes to a printable line.

struct TextCase {
    const char* name;
    std::string input;
    std::string output;
};

class Unescape : public ::testing::TestWithParam<TextCase> {};

TEST_P(Unescape, TurnsEscapesIntoBytes)
{
    EXPECT_EQ(unescapeMessage(GetParam().input), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, Unescape,
    ::testing::Values(TextCase{"Plain", "connect: home", "connect: home"},
                      TextCase{"LineFeed", "a\\nb", "a\nb"},
                      TextCase{"CarriageReturn", "a\\rb", "a\rb"}, TextCase{"Tab", "a\\tb", "a\tb"},
                      TextCase{"Nul", "a\\0b", std::string("a\0b", 3)},
                      // An escaped backslash before n is a backslash and an n, not a line feed.
                      TextCase{"Backslash", "a\\\\nb", "a\\nb"},
                      TextCase{"HexEitherCase", "\\x41\\x6a\\xfF", "Aj\xff"},
                      TextCase{"HexNul", "\\x00", std::string(1, '\0')},
                      TextCase{"HexTakesTwoDigits", "\\x414", "A4"},
                      // A bad \x is sent as written.
                      TextCase{"HexBadFirstDigit", "\\xG1", "\\xG1"},
                      TextCase{"HexBadSecondDigit", "\\x4z", "\\x4z"},
                      TextCase{"HexOneDigitAtTheEnd", "ab\\x4", "ab\\x4"},
                      TextCase{"HexNoDigits", "end\\x", "end\\x"},
                      TextCase{"TrailingBackslash", "end\\", "end\\"}, TextCase{"Empty", "", ""}),
    testing_support::CaseName());

class DisplayEscape : public ::testing::TestWithParam<TextCase> {};

TEST_P(DisplayEscape, ShowsBytesPrintable)
{
    EXPECT_EQ(escapeForDisplay(GetParam().input), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, DisplayEscape,
    ::testing::Values(TextCase{"PrintableFromSpaceToTilde", " connect: Home~", " connect: Home~"},
                      TextCase{"Backslash", "a\\b", "a\\\\b"},
                      TextCase{"ControlBytes", "\n\r\t\x1f", "\\x0A\\x0D\\x09\\x1F"},
                      TextCase{"Nul", std::string("a\0b", 3), "a\\x00b"},
                      TextCase{"Delete", "\x7f", "\\x7F"},
                      TextCase{"HighBytes", "\x80\xff", "\\x80\\xFF"}, TextCase{"Empty", "", ""}),
    testing_support::CaseName());

// What the tool shows can be typed back: every byte value survives the round trip.
TEST(ClientEscapes, EveryByteShownComesBackAsItself)
{
    for (int value = 0; value < 256; ++value) {
        const std::string byte(1, static_cast<char>(value));
        const std::string shown = escapeForDisplay("<" + byte + ">");
        for (unsigned char c : shown)
            ASSERT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << value << " shown as " << shown;
        EXPECT_EQ(unescapeMessage(shown), "<" + byte + ">") << "byte " << value;
    }
}

// ---------------------------------------------------------------------------
// The tool itself, against a pipe of the test's own.

struct ToolRun {
    bool started = false;
    DWORD exitCode = 0;
    std::vector<std::string> lines;  // standard output, line by line
};

// Runs velkarn-client.exe (copied beside this test) on the pipe, with the
// arguments as they would be typed after its name; the pipe's server must be
// the process serverPid.
ToolRun runClient(const std::string& pipeName, DWORD serverPid, const std::string& arguments)
{
    const ProcessResult result = runProgram(testDirectory() + "velkarn-client.exe",
                                            "velkarn-client.exe --pipe " + pipeName + " --server-pid " +
                                                std::to_string(serverPid) + " " + arguments,
                                            "");
    ToolRun run;
    run.started = result.started;
    run.exitCode = result.exitCode;
    std::string line;
    for (char c : result.output) {
        if (c == '\n') {
            run.lines.push_back(line);
            line.clear();
        } else if (c != '\r') {  // the C runtime writes its text-mode CR LF
            line += c;
        }
    }
    if (!line.empty())
        run.lines.push_back(line);
    return run;
}

struct ConversationCase {
    const char* name;
    std::string arguments;           // after --pipe NAME --server-pid PID
    std::vector<std::string> sent;   // the messages the server receives, in order
    std::vector<std::string> shown;  // the tool's output
};

class ClientConversation : public ::testing::TestWithParam<ConversationCase> {};

// The server serves one client only, so several messages arriving shows that
// they all went over one connection, each after the reply to the one before.
TEST_P(ClientConversation, SendsTheBytesAndShowsEachReply)
{
    const ConversationCase& c = GetParam();
    TestPipeServer server;
    ASSERT_EQ(server.creationError(), 0u);

    const ToolRun run = runClient(server.name(), GetCurrentProcessId(), c.arguments);

    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(server.messages(), c.sent);
    EXPECT_EQ(run.lines, c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ClientConversation,
    ::testing::Values(
        ConversationCase{
            "Escapes",
            "\"connect: home\" a\\tb\\r\\n nul\\0end back\\\\slash \\x41\\x7e\\xFF",
            {"connect: home", "a\tb\r\n", std::string("nul\0end", 7), "back\\slash", "A~\xff"},
            {"> connect: home", "< got connect: home", "> a\\x09b\\x0D\\x0A",
             "< got a\\x09b\\x0D\\x0A", "> nul\\x00end", "< got nul\\x00end", "> back\\\\slash",
             "< got back\\\\slash", "> A~\\xFF", "< got A~\\xFF"}},
        ConversationCase{"BadHexSentAsWritten",
                         "\\xZZ \\x4",
                         {"\\xZZ", "\\x4"},
                         {"> \\\\xZZ", "< got \\\\xZZ", "> \\\\x4", "< got \\\\x4"}},
        ConversationCase{"Empty", "--empty", {""}, {"> ", "< got "}},
        // The longest message the service reads.
        ConversationCase{"Bytes",
                         "--bytes=512 --bytes=0 --bytes=1",
                         {std::string(512, 'x'), "", "x"},
                         {"> " + std::string(512, 'x'), "< got " + std::string(512, 'x'), "> ",
                          "< got ", "> x", "< got x"}}),
    testing_support::CaseName());

// ---------------------------------------------------------------------------
// Exit codes: 1 usage, 2 no pipe, 3 pipe busy with another client, 5 no reply,
// 6 the pipe served by another process than the rightful one.

enum class PipeSide { Missing, TakenByAClient, Answers, HangsUp };

struct ExitCase {
    const char* name;
    PipeSide side;
    bool rightfulServer;  // false: the tool is told another process serves the pipe
    const char* messages;
    DWORD exitCode;
    std::string lastLineStart;  // NAME stands for the pipe's name
};

class ClientExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ClientExit, EndsWithTheDocumentedCode)
{
    const ExitCase& c = GetParam();
    std::unique_ptr<TestPipeServer> server;
    UniqueFileHandle holder;
    std::string name = "\\\\.\\pipe\\VelkarnClientTest-missing-" + std::to_string(GetCurrentProcessId());
    if (c.side != PipeSide::Missing) {
        server = std::make_unique<TestPipeServer>(c.side == PipeSide::HangsUp ? TestPipeServer::Answer::HangUp
                                                                              : TestPipeServer::Answer::Echo);
        ASSERT_EQ(server->creationError(), 0u);
        name = server->name();
    }
    if (c.side == PipeSide::TakenByAClient) {
        holder.reset(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder) << GetLastError();
    }
    // Any process but this one, which serves the pipe.
    const DWORD serverPid = c.rightfulServer ? GetCurrentProcessId() : GetCurrentProcessId() + 4;

    const ToolRun run = runClient(name, serverPid, std::string("--wait-ms 100 ") + c.messages);

    holder.reset();
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, c.exitCode);
    ASSERT_FALSE(run.lines.empty());
    std::string expected = c.lastLineStart;
    const size_t at = expected.find("NAME");
    if (at != std::string::npos)
        expected.replace(at, 4, name);
    EXPECT_EQ(run.lines.back().rfind(expected, 0), 0u) << run.lines.back();
    if (server != nullptr && c.side != PipeSide::HangsUp) {
        EXPECT_TRUE(server->messages().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ClientExit,
    ::testing::Values(
        ExitCase{"NoPipe", PipeSide::Missing, true, "connect", 2, "No pipe NAME: "},
        ExitCase{"PipeBusy", PipeSide::TakenByAClient, true, "connect", 3,
                 "Pipe NAME is busy with another client (error 231)"},
        ExitCase{"NoReply", PipeSide::HangsUp, true, "connect", 5, "! no reply: "},
        ExitCase{"NotTheRightfulServer", PipeSide::Answers, false, "connect", 6, "Pipe NAME is not served by process "},
        ExitCase{"MessageLongerThanTheServiceReads", PipeSide::Answers, true, "connect --bytes=513", 1,
                 "A message of 513 bytes is longer than the 512 the service reads; nothing sent"},
        ExitCase{"NoMessage", PipeSide::Missing, true, "", 1, "Usage: "}),
    testing_support::CaseName());

}  // namespace
