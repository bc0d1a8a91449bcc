#include <gtest/gtest.h>

#include <windows.h>

#include <memory>

#include "CaseName.h"
#include "ServiceWait.h"
#include "common/OwningThread.h"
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

// What the waiting thread owns: the waited objects (shared with the test,
// which may give up on a wait that never returns) and where it puts the result.
struct Waited {
    StopSignal stop;
    N3NHelper::EdgeConnection edge{stop};
    UniqueHandle event;
};

struct WaitResult {
    WaitOutcome outcome = WaitOutcome::Failed;
    DWORD error = 0;
};

struct WaitJob {
    std::shared_ptr<Waited> waited;
    HANDLE event;
    DWORD timeoutMs;
    std::shared_ptr<WaitResult> result;
};

void runWait(WaitJob& job)
{
    job.result->outcome = Velkarn::waitWatchingEdge(job.waited->stop, job.event, job.timeoutMs, job.waited->edge);
    job.result->error = GetLastError();
}

// A failed wait must come back as a failure: taken for a signal it would serve
// a call that never completed, and taken for the edge it would spin.
// The wait runs on a system thread the test waits for, bounded. Not on a
// detached std::thread: MinGW's thread library lets a thread detached after it
// ran its function close handles that are no longer its own once its record is
// reused for the next thread, and the next case's stop event was among them.
TEST_P(ServiceWaitOutcome, TellsEachWayTheWaitEnds)
{
    const WaitCase& c = GetParam();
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

    const auto result = std::make_shared<WaitResult>();
    const UniqueHandle waiting(
        startOwningThread(std::make_unique<WaitJob>(WaitJob{waited, event, c.timeoutMs, result}), runWait));
    ASSERT_TRUE(waiting) << GetLastError();
    // Far beyond any of the cases' own time-outs: a wait that has not returned
    // by then never will.
    ASSERT_EQ(WaitForSingleObject(waiting.get(), 20000), static_cast<DWORD>(WAIT_OBJECT_0))
        << "the wait never returned";
    EXPECT_EQ(static_cast<int>(result->outcome), static_cast<int>(c.outcome));
    if (c.outcome == WaitOutcome::Failed) {
        EXPECT_EQ(result->error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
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
