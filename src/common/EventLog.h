#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The event ids (VELKARN_EVENT_...), which the build generates from the message
// table res/VelkarnMessages.mc; that file gives each id's type, text and strings.
#include "VelkarnMessages.h"

// ---- Registration: the installer, the remover and the package ----------------

// The key under HKEY_LOCAL_MACHINE that registers an event source of the Application log.
std::string eventSourceKeyPath(const std::string& sourceName);

// The types of event the source is registered for: error, warning, information.
extern const DWORD eventSourceTypes;

// Registers sourceName in the Application log, with messageFilePath (the exe,
// whose message table holds the texts) as its message file. Overwrites an
// earlier registration's values. ERROR_SUCCESS, or the failed call's code.
DWORD installEventSource(const std::string& sourceName, const std::string& messageFilePath);

// Deletes the registration: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND when there was
// none, or the failed call's code.
DWORD removeEventSource(const std::string& sourceName);

// ---- Reporting: the service process ------------------------------------------
// Every call may come from any thread. Until the source is opened, and after it
// is closed, reports are dropped: the installer and remover roles report nothing.

// Opens the source for this process's reports; false with the last error set.
bool openEventSource(const std::string& sourceName);
void closeEventSource();

// Reports an event of type EVENTLOG_INFORMATION_TYPE, EVENTLOG_WARNING_TYPE or
// EVENTLOG_ERROR_TYPE with one of the ids and the strings its message inserts
// (%1, %2, ... in this order), each passed through eventInsertionText. Nothing
// is said when the source is not open or the report fails: the log has the line.
// Apart from the service's start and stop, events are reported within a budget
// (EventBudget); those left out are counted and announced in a
// VELKARN_EVENT_EVENTS_LEFT_OUT event ahead of the next one reported.
void reportEvent(WORD type, DWORD eventId, const std::vector<std::string>& strings);

// What the logger reports for every ERROR line: VELKARN_EVENT_ERROR_LINE with
// the message and "<source file>:<line>".
void reportErrorLine(const std::string& message, const char* sourceFile, int sourceLine);

// Text as it goes into an event: bytes below 0x20, 0x7F and '%' become \xHH, so
// that text from a client can neither start lines of its own in the event nor
// pull other messages into it the way an event viewer expands "%%<number>".
std::string eventInsertionText(const std::string& text);

// How many events may be reported at once, and how fast the allowance comes
// back: a client who makes the service report events as fast as the pipe
// answers cannot flood the Application log and push other programs' events out.
class EventBudget {
public:
    EventBudget(std::uint64_t burst, std::uint64_t refillIntervalMs);
    // Takes one event from the budget at this time (ms, monotonic); false when spent.
    bool take(std::uint64_t nowMs);

private:
    std::uint64_t burst_;
    std::uint64_t refillIntervalMs_;
    std::uint64_t available_;
    std::uint64_t refilledUpToMs_ = 0;
};

// The service's budget: 100 events at once, one more every 30 s after that.
extern const std::uint64_t eventBurst;
extern const std::uint64_t eventRefillIntervalMs;
