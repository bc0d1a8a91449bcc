/*
 * Checks how each status report is derived from the one before it. nextServiceStatus gets the last
 * status, the new state, a wait hint and an exit code, and the test seeds only the fields of the
 * last status that it compares or that steer the checkpoint. failureExitCode is checked for
 * keeping a real error and never yielding zero.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "CaseName.h"
#include "ServiceStatus.h"

namespace {

struct StatusCase {
    const char* name;
    DWORD lastState;
    DWORD lastCheckpoint;
    DWORD state;
    DWORD exitCode;
    DWORD checkpoint;
    DWORD controlsAccepted;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of its raw bytes.
void PrintTo(const StatusCase& c, std::ostream* out)
{
    *out << c.name;
}

class NextServiceStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(NextServiceStatus, RaisesTheCheckpointWhilePendingAndCarriesTheExitCode)
{
    const StatusCase& c = GetParam();
    SERVICE_STATUS last = {};
    last.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    last.dwCurrentState = c.lastState;
    last.dwCheckPoint = c.lastCheckpoint;

    const SERVICE_STATUS next = Velkarn::nextServiceStatus(last, c.state, 15000, c.exitCode);

    EXPECT_EQ(next.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(next.dwCurrentState, c.state);
    EXPECT_EQ(next.dwCheckPoint, c.checkpoint);
    EXPECT_EQ(next.dwControlsAccepted, c.controlsAccepted);
    EXPECT_EQ(next.dwWaitHint, 15000u);
    EXPECT_EQ(next.dwWin32ExitCode, c.exitCode);
}

// Repeating a pending state adds one to the checkpoint (7 becomes 8), entering a different pending
// state starts again at 1, and Running or Stopped sets it to 0. Stop is accepted only outside the
// pending states.
INSTANTIATE_TEST_SUITE_P(
    Reports, NextServiceStatus,
    ::testing::Values(
        StatusCase{"FirstStartPending", 0, 0, SERVICE_START_PENDING, 0, 1, 0},
        StatusCase{"StartStillPending", SERVICE_START_PENDING, 1, SERVICE_START_PENDING, 0, 2, 0},
        StatusCase{"Running", SERVICE_START_PENDING, 2, SERVICE_RUNNING, 0, 0, SERVICE_ACCEPT_STOP},
        StatusCase{"StopPendingStartsOver", SERVICE_RUNNING, 0, SERVICE_STOP_PENDING, 0, 1, 0},
        StatusCase{"StopStillPending", SERVICE_STOP_PENDING, 7, SERVICE_STOP_PENDING, 0, 8, 0},
        StatusCase{"StoppedCleanly", SERVICE_STOP_PENDING, 8, SERVICE_STOPPED, 0, 0,
                   SERVICE_ACCEPT_STOP},
        StatusCase{"StoppedByAFailure", SERVICE_STOP_PENDING, 2, SERVICE_STOPPED,
                   ERROR_ACCESS_DENIED, 0, SERVICE_ACCEPT_STOP}),
    testing_support::CaseName());

TEST(FailureExitCode, IsNeverZero)
{
    EXPECT_EQ(Velkarn::failureExitCode(ERROR_ACCESS_DENIED),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // A zero exit code would make a failed service look cleanly stopped. Only a non-zero result is
    // required here, not a particular substitute.
    EXPECT_NE(Velkarn::failureExitCode(NO_ERROR), static_cast<DWORD>(NO_ERROR));
}

}  // namespace
