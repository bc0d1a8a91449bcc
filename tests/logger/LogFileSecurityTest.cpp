// Who may open the log files: what the logger creates them with, and what the
// service's start does to log files it finds open to others.
//
// Wine keeps no DACL on files: it turns one into Unix mode bits and reads back a
// DACL made up from them (SYSTEM and the Unix user full control, and Everyone
// read where others may read). A file created with the log files' DACL is seen
// closed to others there, as the absent Everyone entry; a DACL set on an
// existing file gives others read access under Wine (mode 0775), so there the
// reset is seen only as its WARN line. Only Windows shows the exact DACL.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LogEntries.h"
#include "SystemReadBack.h"
#include "TestSupport.h"
#include "common/LogFileSecurity.h"
#include "common/Logger.h"
#include "common/SidText.h"

namespace {

using namespace testing_support;

const std::string warning =
    "The log file was open to others; access is now SYSTEM and Administrators only: ";

const char* const everyone = "S-1-1-0";

struct FileAccess {
    bool read = false;
    bool logFileDacl = false;           // exactly the log files' DACL
    std::vector<std::string> allowed;   // SIDs of the allow entries
};

FileAccess readFileAccess(const std::string& path)
{
    FileAccess access;
    UniqueLocalMemory<PSECURITY_DESCRIPTOR> descriptor;
    PACL dacl = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, descriptor.put()) != ERROR_SUCCESS)
        return access;
    access.read = true;
    access.logFileDacl = hasLogFileDacl(descriptor.get());
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (GetAce(dacl, i, &ace) && static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE)
            access.allowed.push_back(sidString(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart));
    }
    return access;
}

// Whether the file is open to others as far as this system shows it: on Windows
// any DACL but the log files' own; under Wine an entry for Everyone.
bool openToOthers(const std::string& path)
{
    const FileAccess access = readFileAccess(path);
    EXPECT_TRUE(access.read) << path;
    if (!runningUnderWine())
        return !access.logFileDacl;
    return std::find(access.allowed.begin(), access.allowed.end(), everyone) != access.allowed.end();
}

void expectClosedToOthers(const std::string& path)
{
    EXPECT_FALSE(openToOthers(path)) << path;
}

class LogFileAccess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // What a file gets here without the logger: the test can tell the difference.
        writeFileBytes(folder.path() + "other file", "x");
        ASSERT_TRUE(openToOthers(folder.path() + "other file"));
    }

    TempFolder folder{"log access"};
    const std::string logPath = folder.path() + "Velkarn.log";
};

TEST_F(LogFileAccess, TheLoggerCreatesTheLogAndItsTurnedFileClosedToOthers)
{
    const Logger logger(folder.path(), 1024);
    for (int i = 0; i < 40; ++i)
        logger.info("a line long enough to pass the small cap soon", false, "a.cpp", i);
    ASSERT_TRUE(fileExists(logPath + ".1")) << "the log was never turned";

    expectClosedToOthers(logPath);
    expectClosedToOthers(logPath + ".1");
}

TEST_F(LogFileAccess, FilesFoundOpenToOthersAreClosedWithAWarningEach)
{
    writeFileBytes(logPath, "an earlier line\r\n");
    writeFileBytes(logPath + ".1", "an earlier turned line\r\n");
    ASSERT_TRUE(openToOthers(logPath));
    ASSERT_TRUE(openToOthers(logPath + ".1"));
    // A reader holding the turned file, sharing reading only.
    UniqueFileHandle holder(CreateFileA((logPath + ".1").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder) << GetLastError();
    const Logger logger(folder.path());

    std::string console;
    {
        const ConsoleCapture capture;
        secureLogFiles(logger);
        console = capture.text();
    }
    holder.reset();

    const std::vector<LogEntry> entries = readLogEntries(logPath);
    EXPECT_EQ(entries,
              (std::vector<LogEntry>{LogEntry("", "an earlier line"), warn(warning + logPath),
                                     warn(warning + logPath + ".1")}))
        << console;
    for (size_t i = 1; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].sourceFile, "src/common/LogFileSecurity.cpp");
    }
    EXPECT_EQ(consoleEntries(console),
              (std::vector<LogEntry>{warn(warning + logPath), warn(warning + logPath + ".1")}))
        << console;
    EXPECT_EQ(readFileBytes(logPath + ".1"), "an earlier turned line\r\n");
    if (!runningUnderWine()) {
        expectClosedToOthers(logPath);
        expectClosedToOthers(logPath + ".1");
    }
}

TEST_F(LogFileAccess, MissingFilesAreLeftMissingAndFilesWithTheirDaclAlone)
{
    const Logger logger(folder.path());
    secureLogFiles(logger);
    EXPECT_FALSE(fileExists(logPath));
    EXPECT_FALSE(fileExists(logPath + ".1"));

    logger.info("created by the logger", false, "a.cpp", 1);
    secureLogFiles(logger);
    const std::vector<LogEntry> entries = readLogEntries(logPath);
    const LogEntry created = info("created by the logger");
    // Wine reads every file's DACL back made up from its mode, never as the one
    // set, so there each start finds it different and warns again.
    if (runningUnderWine()) {
        EXPECT_EQ(entries, (std::vector<LogEntry>{created, warn(warning + logPath)}));
    } else {
        EXPECT_EQ(entries, std::vector<LogEntry>{created});
        expectClosedToOthers(logPath);
    }
}

}  // namespace
