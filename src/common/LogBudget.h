#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

// How much of the log one client may fill. Anyone who can open the pipe can
// make the service log as fast as it answers; with the log's size capped, such
// a flood would push the lines before it out of both log files. Lines are
// charged in bytes to their client's budget, which allows a burst and then a
// steady rate far above what a launcher writes; the lines beyond it are left
// out and counted, and the count, naming the client, comes before the first
// line of that client's that is written again.
// One budget may be charged from several threads at once (an account's
// conversations on the service thread, the output of the edge it started on
// that edge's reader); a lock keeps its count whole.
class LogBudget {
public:
    // clock: monotonic ms, the system's tick count unless a test gives another.
    LogBudget(std::uint64_t burstBytes, std::uint64_t bytesPerSecond,
              std::function<std::uint64_t()> clock = {});
    LogBudget(const LogBudget&) = delete;
    LogBudget& operator=(const LogBudget&) = delete;

    // The client named in the notice of lines left out: the latest one.
    void setClient(const std::string& description);

    // Whether a line of this many bytes may be written now (ms, monotonic). When
    // it may and lines were left out before, notice receives the message that
    // tells so, to be logged in front of it.
    bool admit(std::uint64_t bytes, std::uint64_t nowMs, std::string& notice);
    // The same at the clock's time.
    bool admitNow(std::uint64_t bytes, std::string& notice)
    {
        return admit(bytes, clock_(), notice);
    }

    // The notice for lines left out and not yet told of (empty when none);
    // counted as told.
    std::string takeNotice();

private:
    // Under lock_.
    std::string takeNoticeLocked();

    SRWLOCK lock_ = SRWLOCK_INIT;
    std::uint64_t burstBytes_;
    std::uint64_t bytesPerSecond_;
    std::uint64_t available_;
    std::uint64_t refilledAtMs_ = 0;
    bool started_ = false;
    std::uint64_t leftOutLines_ = 0;
    std::uint64_t leftOutBytes_ = 0;
    std::string client_;
    std::function<std::uint64_t()> clock_;
};

// A client's budget: 1 MiB at once, then 1 KiB a second. At that rate a flood
// takes hours to fill the log's 10 MiB, while a launcher that asks for the
// status every second writes well under half of it.
extern const std::uint64_t clientLogBurstBytes;
extern const std::uint64_t clientLogBytesPerSecond;

// The message of the notice: "N log lines (B bytes) of client <client> were left out".
std::string leftOutLinesMessage(std::uint64_t lines, std::uint64_t bytes,
                                const std::string& client);

// From now on, every line the calling thread logs, through any module's
// logger, is charged to the budget (null: to none), until the next call. The
// budget must outlive the charge.
void chargeLogTo(LogBudget* budget);

// The budget the calling thread's lines are charged to; null when none.
LogBudget* currentLogBudget();
