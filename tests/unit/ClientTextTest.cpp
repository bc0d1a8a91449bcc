// Client text as it reaches a log line, and the pause before the pipe is
// created again.
#include <gtest/gtest.h>

#include <string>

#include "CaseName.h"
#include "common/ClientText.h"
#include "PipeServer.h"

namespace {


struct EscapeCase {
    const char* name;
    std::string bytes;
    std::string logged;
};

class ClientTextInALogLine : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(ClientTextInALogLine, ControlBytesAndDelBecomeHexEscapes)
{
    EXPECT_EQ(escapeClientText(GetParam().bytes), GetParam().logged);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, ClientTextInALogLine,
    ::testing::Values(
        EscapeCase{"ForgedLine", "hello\r\n[ERROR]\tforged", "hello\\x0D\\x0A[ERROR]\\x09forged"},
        EscapeCase{"Nul", std::string("a\0b", 3), "a\\x00b"},
        EscapeCase{"TerminalEscapeAndBell", "\x1b]0;title\x07\x1b[2J", "\\x1B]0;title\\x07\\x1B[2J"},
        EscapeCase{"LowestAndHighestControlByteAndDel", std::string("\x01\x1f\x7f", 3), "\\x01\\x1F\\x7F"},
        // Printable ASCII (the backslash included) and bytes from 0x80 on stay as sent.
        EscapeCase{"EverythingElseAsSent", "home \\x41 \"q\" ~ \x80\xff", "home \\x41 \"q\" ~ \x80\xff"},
        EscapeCase{"Empty", "", ""}),
    testing_support::CaseName());

TEST(PipeRetryDelay, DoublesFromOneSecondUpToSixtyAndStaysThere)
{
    EXPECT_EQ(Velkarn::firstRetryDelayMs, 1000u);
    DWORD delay = Velkarn::firstRetryDelayMs;
    const DWORD expected[] = {2000, 4000, 8000, 16000, 32000, 60000, 60000};
    for (const DWORD next : expected) {
        delay = Velkarn::nextRetryDelayMs(delay);
        EXPECT_EQ(delay, next);
    }
}

}  // namespace
