#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "PipeClient.h"
#include "LogEntries.h"
#include "ServiceFixture.h"

namespace service_tests {

using testing_support::countEntries;
using testing_support::error;
using testing_support::findEntry;
using testing_support::info;
using testing_support::LogEntry;
using testing_support::readLogEntries;
using testing_support::warn;

// A handle on another process, opened now so that its end and exit code can be
// read after it has gone.
class ProcessWatch {
public:
    explicit ProcessWatch(DWORD pid);
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    bool opened() const { return process_ != nullptr; }
    bool ended() const;
    bool waitForEnd(DWORD boundMs) const;
    DWORD exitCode() const;

private:
    HANDLE process_ = nullptr;
};

// An instance of the service's pipe name that the test itself owns, so that the
// service cannot create its own.
class SquattedPipe {
public:
    SquattedPipe();
    ~SquattedPipe();
    SquattedPipe(const SquattedPipe&) = delete;
    SquattedPipe& operator=(const SquattedPipe&) = delete;

    bool created() const { return handle_ != INVALID_HANDLE_VALUE; }
    DWORD creationError() const { return creationError_; }
    void release();

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    DWORD creationError_ = 0;
};

// A test against the installed, running service in a folder of its own.
class RunningServiceTest : public ::testing::Test {
protected:
    RunningServiceTest() : service_("service") {}
    // A failed test shows the service's whole log.
    void TearDown() override;

    testing_support::ServiceInstallation& service() { return service_; }
    std::vector<LogEntry> entries() const { return readLogEntries(service_.logPath()); }
    size_t logMark() const { return entries().size(); }
    // Waits (bounded) until an entry with this message exists at or after `from`.
    bool waitForEntry(const std::string& message, size_t from = 0, DWORD boundMs = 20000) const;
    // Entries from `from` on.
    std::vector<LogEntry> entriesSince(size_t from) const;

    // Waits (bounded) until the service has named a client that connected at
    // or after `from`: the last line it logs before the conversation.
    bool waitForClientLine(size_t from, DWORD boundMs = 20000) const;
    // Opens a client, waiting (bounded) while the pipe is busy or between
    // instances, and then until the service has logged the connect.
    void openClient(PipeClient& client) const;
    // Opens a client and has one exchange with it, so that the service then
    // waits in its read for the client's next message.
    void openServedClient(PipeClient& client) const;
    // Opens a client that has the service start the edge for the community main.
    void openClientAndConnectEdge(PipeClient& client) const;

    // One turn of a conversation: sends the message, expects the reply's exact
    // bytes, waits for the turn's closing log entry and returns all of the
    // turn's entries, which open with the received message.
    std::vector<LogEntry> takeTurn(PipeClient& client, const std::string& message,
                                   const std::string& reply, const LogEntry& outcome) const;

    // The edge the stand-in last recorded.
    testing_support::EdgeRecord edgeRecord() const
    {
        return testing_support::readEdgeRecord(service_.binDirectory());
    }

private:
    testing_support::ServiceInstallation service_;
};

}  // namespace service_tests
