#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "CaseName.h"
#include "ServiceWait.h"
#include "common/StopSignal.h"
#include "common/UniqueResource.h"
#include "n3n/EdgeConnection.h"

namespace {

using Velkarn::WaitOutcome;

// A value that names no handle of this process.
const HANDLE invalidHandle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7FFFFFF0));

enum class Event { None, Signalled, NotSignalled, Invalid };

struct WaitCase {
    const char* name;
    bool stopCreated;
    bool stopRaised;
    Event event;
    DWORD timeoutMs;
    WaitOutcome outcome;
};

void PrintTo(const WaitCase& c, std::ostream* out)
{
    *out << c.name;
}

class ServiceWaitOutcome : public ::testing::TestWithParam<WaitCase> {};

// A failed wait must come back as a failure: taken for a signal it would serve
// a call that never completed, and taken for the edge it would spin.
TEST_P(ServiceWaitOutcome, TellsEachWayTheWaitEnds)
{
    const WaitCase& c = GetParam();
    struct Waited {
        StopSignal stop;
        N3NHelper::EdgeConnection edge{stop};
        UniqueHandle event;
    };
    // Shared with the waiting thread, which a wait that never returns keeps.
    const auto waited = std::make_shared<Waited>();
    if (c.stopCreated) {
        ASSERT_TRUE(waited->stop.create()) << GetLastError();
    }
    if (c.stopRaised)
        waited->stop.raise();
    HANDLE event = nullptr;
    if (c.event == Event::Signalled || c.event == Event::NotSignalled) {
        waited->event.reset(CreateEventA(nullptr, TRUE, c.event == Event::Signalled, nullptr));
        ASSERT_TRUE(waited->event) << GetLastError();
        event = waited->event.get();
    } else if (c.event == Event::Invalid) {
        event = invalidHandle;
    }

    struct Result {
        WaitOutcome outcome;
        DWORD error;
    };
    std::packaged_task<Result()> task([waited, event, c] {
        const WaitOutcome outcome = Velkarn::waitWatchingEdge(waited->stop, event, c.timeoutMs, waited->edge);
        return Result{outcome, GetLastError()};
    });
    std::future<Result> done = task.get_future();
    std::thread(std::move(task)).detach();
    // Far beyond any of the cases' own time-outs: a wait that has not returned
    // by then never will.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the wait never returned";
    const Result result = done.get();
    EXPECT_EQ(static_cast<int>(result.outcome), static_cast<int>(c.outcome));
    if (c.outcome == WaitOutcome::Failed) {
        EXPECT_EQ(result.error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceWaitOutcome,
    ::testing::Values(
        WaitCase{"EventSignalled", true, false, Event::Signalled, INFINITE, WaitOutcome::Signalled},
        WaitCase{"StopWinsOverTheEvent", true, true, Event::Signalled, INFINITE,
                 WaitOutcome::Stopped},
        WaitCase{"StopWithoutEvent", true, true, Event::None, INFINITE, WaitOutcome::Stopped},
        WaitCase{"TimeOutWithoutEvent", true, false, Event::None, 50, WaitOutcome::TimedOut},
        WaitCase{"TimeOutWithEvent", true, false, Event::NotSignalled, 50, WaitOutcome::TimedOut},
        WaitCase{"NoStopEventAndNoEvent", false, false, Event::None, 200, WaitOutcome::Failed},
        WaitCase{"NoStopEventWithEvent", false, false, Event::NotSignalled, 200,
                 WaitOutcome::Failed},
        WaitCase{"InvalidEvent", true, false, Event::Invalid, 200, WaitOutcome::Failed}),
    testing_support::CaseName());

}  // namespace
