#include "StopSignal.h"

namespace Velkarn {

bool StopSignal::create()
{
    if (event_ != nullptr)
        return true;
    event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return event_ != nullptr;
}

void StopSignal::raise()
{
    // The flag first: a thread that finds it clear and then starts a wait still
    // sees the event.
    raised_.store(true);
    SetEvent(event_);
}

}  // namespace Velkarn
