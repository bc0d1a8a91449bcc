/*
 * Checks the values used to register and configure the service: the restart actions after a
 * failure, the access asked for, the accepted timestamp choices and the description text. The
 * tests themselves register no service.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <array>

#include "common/ServiceSettings.h"
#include "ServiceInstaller.h"

namespace {

TEST(FailureActions, RestartAfterFiveTenAndSixtySecondsWithTheCountResetAfterADay)
{
    std::array<SC_ACTION, 3> actions = {};
    // The returned structure points into the caller's array and holds no copy, so the array must
    // outlive every use of config.
    const SERVICE_FAILURE_ACTIONSA config = Velkarn::serviceFailureActions(actions);

    EXPECT_EQ(config.dwResetPeriod, 86400u);
    EXPECT_EQ(config.lpRebootMsg, nullptr);
    EXPECT_EQ(config.lpCommand, nullptr);
    ASSERT_EQ(config.cActions, 3u);
    ASSERT_EQ(config.lpsaActions, actions.data());
    // These delays are in milliseconds, while the reset period above is in seconds: 24 * 60 * 60 =
    // 86400.
    const DWORD delaysMs[] = {5000, 10000, 60000};
    for (size_t i = 0; i < actions.size(); ++i) {
        EXPECT_EQ(actions[i].Type, SC_ACTION_RESTART) << i;
        EXPECT_EQ(actions[i].Delay, delaysMs[i]) << i;
    }
}

// Failure actions that restart the service are refused (5) to a handle
// without SERVICE_START; Wine stores none and never asks.
TEST(ConfiguringRole, OpensTheRegistrationToChangeItsConfigurationAndToStartIt)
{
    EXPECT_EQ(Velkarn::configureServiceAccess,
              static_cast<DWORD>(SERVICE_CHANGE_CONFIG | SERVICE_START));
}

// What the package passes from LOGTIMESTAMPS: on, off, or nothing chosen.
TEST(ConfiguringRole, TakesZeroOneOrNoTimestampsChoiceOnly)
{
    for (const char* accepted : {"", "0", "1"})
        EXPECT_TRUE(validLogTimestampsChoice(accepted)) << accepted;
    // The text must be exactly "0" or "1"; parsing it as a number would let "01" and " 1" through.
    for (const char* refused : {"2", "01", "yes", "1 ", " 1", "#1", "-1"})
        EXPECT_FALSE(validLogTimestampsChoice(refused)) << refused;
}

TEST(ServiceDescription, IsOneSentence)
{
    const std::string text = Velkarn::serviceDescription;
    ASSERT_GT(text.size(), 1u);
    EXPECT_EQ(text.back(), '.');
    // The closing full stop has no space after it, so a match here means a second sentence begins.
    EXPECT_EQ(text.find(". "), std::string::npos) << text;
    EXPECT_LE(text.size(), 255u) << "the package's ServiceInstall column holds 255 characters";
}

}  // namespace
