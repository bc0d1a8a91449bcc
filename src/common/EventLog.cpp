/*
 * Writes events to the Windows Application log through one source per process. installEventSource
 * and removeEventSource manage the registry key, while openEventSource, reportEvent and
 * closeEventSource share one locked state; events reported while no source is open are dropped and
 * not counted. A budget limits the rate, and the events it refuses are counted and announced just
 * ahead of the next one that passes.
 */
#include "common/EventLog.h"

#include "common/ClientText.h"
#include "common/UniqueResource.h"

const DWORD eventSourceTypes = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
// Together with the refill interval below, this lets 100 events through at once and then one every
// 30 s.
const std::uint64_t eventBurst = 100;
const std::uint64_t eventRefillIntervalMs = 30000;

namespace {

const char* const applicationLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

// The process's one event source and what it has reported.
struct EventReporting {
    SRWLOCK lock = SRWLOCK_INIT;
    UniqueEventSource source;
    EventBudget budget{eventBurst, eventRefillIntervalMs};
    std::uint64_t leftOut = 0;
};

// Never destroyed: a thread may still report while the process ends.
EventReporting& reporting()
{
    static EventReporting* const state = new EventReporting();
    return *state;
}

// Once per process life each: never left out.
bool outsideBudget(DWORD eventId)
{
    return eventId == VELKARN_EVENT_SERVICE_STARTED || eventId == VELKARN_EVENT_SERVICE_STOPPED;
}

void report(HANDLE source, WORD type, DWORD eventId, const std::vector<std::string>& strings)
{
    // The pointers passed on lead into these strings, so the vector is filled completely first and
    // left unchanged until ReportEventA returns.
    std::vector<std::string> texts;
    texts.reserve(strings.size());
    for (const std::string& text : strings)
        texts.push_back(eventInsertionText(text));
    std::vector<const char*> pointers;
    for (const std::string& text : texts)
        pointers.push_back(text.c_str());
    ReportEventA(source, type, 0, eventId, nullptr, static_cast<WORD>(pointers.size()), 0,
                 pointers.empty() ? nullptr : pointers.data(), nullptr);
}

DWORD setRegistryValue(HKEY key, const char* name, DWORD type, const void* data, size_t bytes)
{
    return static_cast<DWORD>(
        RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(bytes)));
}

}  // namespace

std::string eventSourceKeyPath(const std::string& sourceName)
{
    return applicationLogKey + sourceName;
}

DWORD installEventSource(const std::string& sourceName, const std::string& messageFilePath)
{
    UniqueRegistryKey key;
    const LSTATUS created = RegCreateKeyExA(HKEY_LOCAL_MACHINE, eventSourceKeyPath(sourceName).c_str(), 0, nullptr,
                                            REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, key.put(), nullptr);
    if (created != ERROR_SUCCESS)
        return static_cast<DWORD>(created);
    // The size includes the terminating null, as the registry expects of string values: a path of
    // 20 characters is stored as 21 bytes.
    const DWORD stored = setRegistryValue(key.get(), "EventMessageFile", REG_EXPAND_SZ, messageFilePath.c_str(),
                                          messageFilePath.size() + 1);
    if (stored != ERROR_SUCCESS)
        return stored;
    return setRegistryValue(key.get(), "TypesSupported", REG_DWORD, &eventSourceTypes, sizeof eventSourceTypes);
}

DWORD removeEventSource(const std::string& sourceName)
{
    // Deletes only a key without subkeys; ERROR_FILE_NOT_FOUND tells the caller that there was
    // none.
    return static_cast<DWORD>(RegDeleteKeyA(HKEY_LOCAL_MACHINE, eventSourceKeyPath(sourceName).c_str()));
}

bool openEventSource(const std::string& sourceName)
{
    EventReporting& state = reporting();
    const ExclusiveLock lock(state.lock);
    state.source.reset(RegisterEventSourceA(nullptr, sourceName.c_str()));
    return static_cast<bool>(state.source);
}

void closeEventSource()
{
    EventReporting& state = reporting();
    const ExclusiveLock lock(state.lock);
    state.source.reset();
}

void reportEvent(WORD type, DWORD eventId, const std::vector<std::string>& strings)
{
    EventReporting& state = reporting();
    const ExclusiveLock lock(state.lock);
    if (!state.source)
        return;
    // The exempt events are tested first and so use up no budget.
    if (!outsideBudget(eventId) && !state.budget.take(GetTickCount64())) {
        ++state.leftOut;
        return;
    }
    // Written under the same lock as the event that follows, so no other thread's event comes
    // between them; the summary itself costs no budget.
    if (state.leftOut > 0) {
        report(state.source.get(), EVENTLOG_WARNING_TYPE, VELKARN_EVENT_EVENTS_LEFT_OUT,
               {std::to_string(state.leftOut)});
        state.leftOut = 0;
    }
    report(state.source.get(), type, eventId, strings);
}

void reportErrorLine(const std::string& message, const char* sourceFile, int sourceLine)
{
    reportEvent(EVENTLOG_ERROR_TYPE, VELKARN_EVENT_ERROR_LINE,
                {message, std::string(sourceFile != nullptr ? sourceFile : "") + ":" + std::to_string(sourceLine)});
}

std::string eventInsertionText(const std::string& text)
{
    // A log line's escapes, and '%' as well, which the escapes never produce.
    const std::string escaped = escapeClientText(text);
    // A percent sign could be read as a placeholder such as %1 when the message is formatted, so
    // "50%" becomes "50\x25".
    std::string safe;
    safe.reserve(escaped.size());
    for (const char byte : escaped) {
        if (byte == '%')
            safe += "\\x25";
        else
            safe += byte;
    }
    return safe;
}

// Starts full. An interval of 0 becomes 1, because take divides by it.
EventBudget::EventBudget(std::uint64_t burst, std::uint64_t refillIntervalMs)
    : burst_(burst), refillIntervalMs_(refillIntervalMs > 0 ? refillIntervalMs : 1), available_(burst)
{
}

bool EventBudget::take(std::uint64_t nowMs)
{
    // A time at or before the mark earns nothing, which also keeps the unsigned subtraction from
    // wrapping.
    if (nowMs > refilledUpToMs_) {
        const std::uint64_t earned = (nowMs - refilledUpToMs_) / refillIntervalMs_;
        // A full budget earns nothing more: the next event is earned from now on.
        if (earned >= burst_ - available_) {
            available_ = burst_;
            refilledUpToMs_ = nowMs;
        } else {
            // The mark moves by whole intervals only, so the remainder counts towards the next
            // event: 70000 ms at 30000 ms each earns 2, moves the mark by 60000 ms and leaves
            // 10000 ms.
            available_ += earned;
            refilledUpToMs_ += earned * refillIntervalMs_;
        }
    }
    if (available_ == 0)
        return false;
    --available_;
    return true;
}
