#include "n3n/EdgeOutput.h"

#include <memory>
#include <utility>

#include "common/ClientText.h"
#include "common/OwningThread.h"
#include "n3n/N3NModule.h"

namespace N3NHelper {

namespace {

// Longer lines are cut: a line is a message, not a transfer.
const size_t longestLineBytes = 400;
const DWORD readerEndBoundMs = 2000;
const DWORD cancelRetryMs = 20;

// What the reader thread is handed: the read end it owns from then on, the
// flag that tells it to stop, where it keeps the last line, and the share of
// the log its lines are charged to (null: none).
struct ReaderStart {
    UniqueHandle readEnd;
    std::shared_ptr<std::atomic<bool>> stopping;
    std::shared_ptr<LastOutputLine> lastLine;
    std::shared_ptr<LogBudget> logShare;
};

// A line as far as it is kept: as long as the log shows it.
std::string keptPart(const std::string& line)
{
    return line.size() <= longestLineBytes ? line : line.substr(0, longestLineBytes);
}

void readLines(ReaderStart& start);

}  // namespace

bool EdgeLineBudget::take(ULONGLONG nowMs)
{
    if (!started_) {
        started_ = true;
        lastRefillMs_ = nowMs;
    }
    const ULONGLONG refills = (nowMs - lastRefillMs_) / refillMs;
    if (refills > 0) {
        available_ = refills >= burstLines - available_
                         ? burstLines
                         : available_ + static_cast<unsigned>(refills);
        lastRefillMs_ += refills * refillMs;
    }
    if (available_ == 0) {
        ++dropped_;
        return false;
    }
    --available_;
    return true;
}

unsigned long EdgeLineBudget::takeDropped()
{
    const unsigned long dropped = dropped_;
    dropped_ = 0;
    return dropped;
}

std::string edgeOutputLine(const std::string& line)
{
    if (line.size() <= longestLineBytes)
        return "edge: " + escapeClientText(line);
    return "edge: " + escapeClientText(keptPart(line)) + " ... (" + std::to_string(line.size()) +
           " bytes)";
}

void LastOutputLine::set(const std::string& line)
{
    const ExclusiveLock guard(lock_);
    line_ = line;
}

std::string LastOutputLine::get() const
{
    const SharedLock guard(lock_);
    return line_;
}

bool EdgeOutput::create()
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        LOG_FAILED_CALL("Failed to create the edge's output pipe. Error: ");
        return false;
    }
    readEnd_.reset(readEnd);
    writeEnd_.reset(writeEnd);
    // Only the edge's end is handed on.
    if (!SetHandleInformation(readEnd_.get(), HANDLE_FLAG_INHERIT, 0)) {
        LOG_FAILED_CALL("Failed to create the edge's output pipe. Error: ");
        return false;
    }
    return true;
}

bool EdgeOutput::startReading(std::shared_ptr<LogBudget> logShare)
{
    // The reader takes the read end over: it alone reads and closes it.
    reader_ = startOwningThread(std::make_unique<ReaderStart>(ReaderStart{
                                    std::move(readEnd_), stopping_, lastLine_, std::move(logShare)}),
                                readLines);
    if (!reader_) {
        LOG_FAILED_CALL("Failed to start reading the edge's output. Error: ");
        return false;
    }
    return true;
}


namespace {

void readLines(ReaderStart& start)
{
    const HANDLE readEnd = start.readEnd.get();
    const std::atomic<bool>& stopping = *start.stopping;
    // Whoever had the edge started pays for what it writes: otherwise every
    // connect would bring a fresh allowance of lines that no share bounds.
    chargeLogTo(start.logShare.get());
    EdgeLineBudget budget;
    std::string pending;
    auto logLine = [&](const std::string& line) {
        // Kept whether or not the budget lets it into the log: it tells why the edge ended.
        if (!line.empty())
            start.lastLine->set(keptPart(line));
        if (!budget.take(GetTickCount64()))
            return;
        const unsigned long dropped = budget.takeDropped();
        if (dropped > 0)
            LOG_WARN(std::to_string(dropped) + " lines of the edge's output were dropped");
        LOG_INFO(edgeOutputLine(line));
    };
    char buffer[1024];
    while (!stopping.load()) {
        DWORD bytesRead = 0;
        if (!ReadFile(readEnd, buffer, sizeof buffer, &bytesRead, nullptr) || bytesRead == 0)
            break;
        pending.append(buffer, bytesRead);
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            logLine(line);
        }
        // A line without an end is cut where a line is long enough.
        if (pending.size() > longestLineBytes * 4) {
            logLine(pending);
            pending.clear();
        }
    }
    if (!pending.empty())
        logLine(pending);
    const unsigned long dropped = budget.takeDropped();
    if (dropped > 0)
        LOG_WARN(std::to_string(dropped) + " lines of the edge's output were dropped");
    chargeLogTo(nullptr);
}

}  // namespace

void EdgeOutput::drain(DWORD boundMs) const
{
    if (reader_)
        WaitForSingleObject(reader_.get(), boundMs);
}

void EdgeOutput::stop()
{
    writeEnd_.reset();
    readEnd_.reset();
    if (!reader_)
        return;
    // A clean-up: the reason for a failure stays the last error.
    const DWORD lastError = GetLastError();
    stopping_->store(true);
    // A read in progress is cancelled; one that starts after the flag was
    // tested is cancelled on the next round.
    for (DWORD waitedMs = 0; waitedMs < readerEndBoundMs; waitedMs += cancelRetryMs) {
        CancelSynchronousIo(reader_.get());
        if (WaitForSingleObject(reader_.get(), cancelRetryMs) != WAIT_TIMEOUT)
            break;
    }
    reader_.reset();
    SetLastError(lastError);
}

}  // namespace N3NHelper
