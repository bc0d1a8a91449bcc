#include "common/StopSignal.h"

bool StopSignal::create()
{
    if (event_)
        return true;
    event_.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    return static_cast<bool>(event_);
}

void StopSignal::raise()
{
    // The flag first: a thread that finds it clear and then starts a wait still
    // sees the event.
    raised_.store(true);
    SetEvent(event_.get());
}
