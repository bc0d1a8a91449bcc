#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaseName.h"
#include "LogEntries.h"
#include "TestSupport.h"

using namespace testing_support;

namespace {

const char* const exeName = "TralvoVelkarn.exe";
const char* const red = "\x1b[1;31m";

// A copy of the service exe alone in a folder whose path holds spaces. These
// runs never reach the Service Control Manager, so no edge program is needed.
class ExeCopy {
public:
    explicit ExeCopy(const std::string& name) : folder_(name)
    {
        copyFileOrFail(testDirectory() + exeName, exePath());
    }
    const std::string& directory() const { return folder_.path(); }
    std::string exePath() const { return directory() + exeName; }
    std::string logPath() const { return directory() + "Velkarn.log"; }

private:
    TempFolder folder_;
};

std::string usageMessage(const std::string& programName)
{
    return "Invalid argument. Usage: " + programName + " --install | --remove";
}

// The run printed exactly these red ERROR lines, and the log beside the exe
// holds exactly the same lines without colour.
void expectErrorLines(const ProcessResult& result, const std::string& logPath,
                      const std::vector<std::string>& messages)
{
    ASSERT_TRUE(result.started) << result.output;
    EXPECT_EQ(result.exitCode, 1u);

    const std::vector<LogEntry> console = consoleEntries(result.output);
    const std::vector<LogEntry> logged = readLogEntries(logPath);
    ASSERT_EQ(console.size(), messages.size()) << result.output;
    ASSERT_EQ(logged.size(), messages.size()) << readFileBytes(logPath);
    for (size_t i = 0; i < messages.size(); ++i) {
        const LogEntry& shown = console[i];
        EXPECT_EQ(shown.colour, red);
        EXPECT_TRUE(shown.reset);
        EXPECT_EQ(shown, error(messages[i]));

        // The same line in the log, without its colour.
        const LogEntry& written = logged[i];
        EXPECT_EQ(written.colour, "");
        EXPECT_FALSE(written.reset);
        EXPECT_EQ(written, shown);
        EXPECT_EQ(written.sourceFile, shown.sourceFile);
        EXPECT_EQ(written.sourceLine, shown.sourceLine);
    }
}

struct BadArgument {
    const char* name;
    const char* commandLineTail;  // as written after the program name
};

class UsageLine : public ::testing::TestWithParam<BadArgument> {};

TEST_P(UsageLine, RefusesTheArgumentWithExitCodeOne)
{
    const ExeCopy copy("usage");
    ASSERT_FALSE(fileExists(copy.logPath()));

    const ProcessResult result =
        runProcess("\"" + copy.exePath() + "\" " + GetParam().commandLineTail);

    expectErrorLines(result, copy.logPath(), {usageMessage(copy.exePath())});
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageLine,
    ::testing::Values(BadArgument{"Unknown", "--bogus"},
                      BadArgument{"InstallInMixedCase", "--Install"},
                      BadArgument{"RemoveInCapitals", "--REMOVE"},
                      BadArgument{"InstallWithOneDash", "-install"},
                      BadArgument{"RemoveWithThreeDashes", "---remove"},
                      BadArgument{"InstallWithoutDashes", "install"},
                      BadArgument{"Empty", "\"\""},
                      BadArgument{"InstallCutShort", "--instal"},
                      BadArgument{"InstallWithMore", "--installer"},
                      BadArgument{"RemoveWithTrailingSpace", "\"--remove \""},
                      BadArgument{"ValidOptionOnlySecond", "--bogus --install"}),
    testing_support::CaseName());

// How the program is named on its command line, and where it runs.
enum class Invocation { FullPath, BareName, DotRelative, RelativeWithSpaces, ForeignName };

struct InvocationCase {
    const char* name;
    Invocation invocation;
};

class ProgramNameAsInvoked : public ::testing::TestWithParam<InvocationCase> {};

TEST_P(ProgramNameAsInvoked, AppearsInTheUsageLineAndTheLogStaysBesideTheExe)
{
    const ExeCopy copy("invoked as");
    const TempFolder elsewhere("current directory");
    const std::string parent = "C:\\velkarn tests\\";
    ASSERT_EQ(copy.directory().compare(0, parent.size(), parent), 0);
    const std::string leaf = copy.directory().substr(parent.size());

    std::string programName;
    std::string currentDirectory;
    switch (GetParam().invocation) {
    case Invocation::FullPath:
        programName = copy.exePath();
        currentDirectory = elsewhere.path();
        break;
    case Invocation::BareName:
        programName = exeName;
        currentDirectory = copy.directory();
        break;
    case Invocation::DotRelative:
        programName = std::string(".\\") + exeName;
        currentDirectory = copy.directory();
        break;
    case Invocation::RelativeWithSpaces:
        programName = leaf + exeName;
        currentDirectory = parent;
        break;
    case Invocation::ForeignName:
        programName = "velkarn";
        currentDirectory = elsewhere.path();
        break;
    }
    const std::string written =
        programName.find(' ') == std::string::npos ? programName : "\"" + programName + "\"";

    const ProcessResult result =
        runProgram(copy.exePath(), written + " --x", currentDirectory);

    expectErrorLines(result, copy.logPath(), {usageMessage(programName)});
    if (currentDirectory != copy.directory()) {
        EXPECT_FALSE(fileExists(currentDirectory + "Velkarn.log"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ProgramNameAsInvoked,
    ::testing::Values(InvocationCase{"FullPath", Invocation::FullPath},
                      InvocationCase{"BareName", Invocation::BareName},
                      InvocationCase{"DotRelative", Invocation::DotRelative},
                      InvocationCase{"RelativeWithSpaces", Invocation::RelativeWithSpaces},
                      InvocationCase{"ForeignName", Invocation::ForeignName}),
    testing_support::CaseName());

// Outside the Service Control Manager the dispatcher call fails (under Wine
// only after about ten seconds); the usage line then says what the program
// can be asked to do.
TEST(ServiceRole, StartedFromAConsoleReportsTheDispatcherFailureAndTheUsage)
{
    const ExeCopy copy("no argument");

    const ProcessResult result = runProcess("\"" + copy.exePath() + "\"");

    expectErrorLines(result, copy.logPath(),
                     {"Error starting service control dispatcher: 1063", usageMessage(copy.exePath())});
}

// The name and version on standard output, nothing in the log.
TEST(Version, IsPrintedWithExitCodeZero)
{
    const ExeCopy copy("version");

    const ProcessResult result = runProcess("\"" + copy.exePath() + "\" --version");

    ASSERT_TRUE(result.started) << result.output;
    EXPECT_EQ(result.exitCode, 0u);
    // One line that is no log line.
    EXPECT_EQ(consoleEntries(result.output),
              std::vector<LogEntry>{LogEntry("", "TralvoVelkarn " PROJECT_VERSION_TEXT)});
    EXPECT_FALSE(fileExists(copy.logPath()));
}

TEST(LogFile, LinesOfEveryRunAreAppended)
{
    const ExeCopy copy("log append");
    writeFileBytes(copy.logPath(), "an earlier line\r\n");

    runProcess("\"" + copy.exePath() + "\" --first");
    runProgram(copy.exePath(), std::string(exeName) + " --second", copy.directory());

    // The earlier line is no log line: it stands as an entry without a level.
    const std::vector<LogEntry> entries = readLogEntries(copy.logPath());
    EXPECT_EQ(entries, (std::vector<LogEntry>{{"", "an earlier line"},
                                              error(usageMessage(copy.exePath())),
                                              error(usageMessage(exeName))}));
}

}  // namespace
