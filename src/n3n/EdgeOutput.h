#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "common/LogBudget.h"
#include "common/UniqueResource.h"

namespace N3NHelper {

// How many lines of an edge's output reach the log: a burst at its start (its
// start-up and failure messages), then one a second, so that an edge that
// floods its output cannot fill the log. Lines past the budget are counted.
class EdgeLineBudget {
public:
    static constexpr unsigned burstLines = 100;
    static constexpr ULONGLONG refillMs = 1000;

    // Whether a line that arrives at nowMs may be logged; counts it otherwise.
    bool take(ULONGLONG nowMs);
    // The lines dropped since the last call, and starts the count again.
    unsigned long takeDropped();

private:
    bool started_ = false;
    ULONGLONG lastRefillMs_ = 0;
    unsigned available_ = burstLines;
    unsigned long dropped_ = 0;
};

// One line of the edge's output as the log writes it: "edge: " and the line
// escaped like client text, a long line cut with its length after it.
std::string edgeOutputLine(const std::string& line);

// The last non-empty line of the edge's output, as it wrote it (a long one cut
// like its log line), shared between the reader that sets it and the owner.
class LastOutputLine {
public:
    void set(const std::string& line);
    std::string get() const;

private:
    mutable SRWLOCK lock_ = SRWLOCK_INIT;
    std::string line_;
};

// The edge's standard output and error: one pipe whose write end the edge
// inherits, read line by line by a thread of its own that logs each line at
// INFO, within the edge's line budget and the share of the log it is charged
// to. The reader thread owns the read end; the owner of this object only
// waits for it, or cancels its read.
class EdgeOutput {
public:
    EdgeOutput() = default;
    EdgeOutput(const EdgeOutput&) = delete;
    EdgeOutput& operator=(const EdgeOutput&) = delete;
    ~EdgeOutput() { stop(); }

    // Creates the pipe. False after the ERROR line.
    bool create();
    // The end the edge writes to (inheritable), until it is released.
    HANDLE childEnd() const { return writeEnd_.get(); }
    // Once the edge has its own copy: only the edge's end keeps the pipe open.
    void releaseChildEnd() { writeEnd_.reset(); }
    // Starts the reader, which charges the lines it logs to logShare (if
    // any) and keeps it while it runs. False after the ERROR line.
    bool startReading(std::shared_ptr<LogBudget> logShare);
    // Waits, at most boundMs, until the edge's output has ended and every line
    // of it is logged: its last words come before what is said of its end.
    void drain(DWORD boundMs) const;
    // Ends the reader, whether or not the output has ended.
    void stop();
    // The last line the edge wrote so far; empty when none. Complete once drained.
    std::string lastLine() const { return lastLine_->get(); }

private:
    UniqueHandle readEnd_;
    UniqueHandle writeEnd_;
    UniqueHandle reader_;
    // Shared with the reader, which may outlive this object if its read could
    // not be cancelled.
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<LastOutputLine> lastLine_ = std::make_shared<LastOutputLine>();
};

}  // namespace N3NHelper
