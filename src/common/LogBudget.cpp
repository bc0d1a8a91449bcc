/*
 * Keeps an allowance of bytes that admit first tops up for the time passed and then draws on. A
 * refused line costs nothing but raises two counters, which the next admitted line turns into a
 * notice and sets back to zero. Which budget a line is charged to comes from a thread-local
 * pointer, so Logger::write finds it without being handed one.
 */
#include "common/LogBudget.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "common/UniqueResource.h"

const std::uint64_t clientLogBurstBytes = 1024 * 1024;
const std::uint64_t clientLogBytesPerSecond = 1024;

namespace {

thread_local LogBudget* chargedBudget = nullptr;

// What the notice's line holds besides its message: level, source and line end.
const std::uint64_t noticeLineBytes = 64;

}  // namespace

LogBudget::LogBudget(std::uint64_t burstBytes, std::uint64_t bytesPerSecond,
                     std::function<std::uint64_t()> clock)
    : burstBytes_(burstBytes),
      bytesPerSecond_(bytesPerSecond),
      available_(burstBytes),
      clock_(std::move(clock))
{
    if (!clock_)
        clock_ = [] { return static_cast<std::uint64_t>(GetTickCount64()); };
}

void LogBudget::setClient(const std::string& description)
{
    const ExclusiveLock guard(lock_);
    client_ = description;
}

bool LogBudget::admit(std::uint64_t bytes, std::uint64_t nowMs, std::string& notice)
{
    const ExclusiveLock guard(lock_);
    // Threads read the clock before they wait for the lock, so nowMs may be older than the last
    // refill; such a call earns nothing, as the unsigned difference would wrap.
    if (!started_) {
        started_ = true;
        refilledAtMs_ = nowMs;
    } else if (nowMs > refilledAtMs_) {
        const std::uint64_t earned = (nowMs - refilledAtMs_) * bytesPerSecond_ / 1000;
        // At 100 bytes a second, 5 ms earn 500 / 1000 = 0 bytes. The refill time then stays put so
        // that the milliseconds add up; moving it would leave a frequent caller without any
        // refill.
        if (earned > 0) {
            available_ = std::min(burstBytes_, available_ + earned);
            refilledAtMs_ = nowMs;
        }
    }
    // The notice that comes with the line is charged too: otherwise a client
    // could have one written with every short line its budget lets through.
    const std::uint64_t noticeBytes =
        leftOutLines_ > 0
            ? leftOutLinesMessage(leftOutLines_, leftOutBytes_, client_).size() + noticeLineBytes
            : 0;
    if (bytes + noticeBytes > available_) {
        ++leftOutLines_;
        leftOutBytes_ += bytes;
        return false;
    }
    available_ -= bytes + noticeBytes;
    notice = takeNoticeLocked();
    return true;
}

std::string LogBudget::takeNotice()
{
    const ExclusiveLock guard(lock_);
    return takeNoticeLocked();
}

// Split from takeNotice because admit already holds lock_, and an SRW lock cannot be taken twice
// by one thread.
std::string LogBudget::takeNoticeLocked()
{
    if (leftOutLines_ == 0)
        return std::string();
    const std::string notice = leftOutLinesMessage(leftOutLines_, leftOutBytes_, client_);
    leftOutLines_ = 0;
    leftOutBytes_ = 0;
    return notice;
}

std::string leftOutLinesMessage(std::uint64_t lines, std::uint64_t bytes, const std::string& client)
{
    return std::to_string(lines) + " log lines (" + std::to_string(bytes) + " bytes) of client " +
           client + " were left out";
}

void chargeLogTo(LogBudget* budget)
{
    chargedBudget = budget;
}

LogBudget* currentLogBudget()
{
    return chargedBudget;
}
