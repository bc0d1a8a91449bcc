#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "LogEntries.h"
#include "PipeClient.h"
#include "ServiceFixture.h"
#include "common/UniqueResource.h"

namespace testing_support {

// A handle on another process, opened now so that its end and exit code can be
// read after it has gone.
class ProcessWatch {
public:
    explicit ProcessWatch(DWORD pid);

    bool opened() const { return static_cast<bool>(process_); }
    bool ended() const;
    bool waitForEnd(DWORD boundMs) const;
    DWORD exitCode() const;

private:
    UniqueHandle process_;
};

// An instance of the service's pipe name that the test itself owns, so that the
// service cannot create its own.
class SquattedPipe {
public:
    SquattedPipe();

    bool created() const { return static_cast<bool>(handle_); }
    DWORD creationError() const { return creationError_; }
    void release() { handle_.reset(); }

private:
    UniqueFileHandle handle_;
    DWORD creationError_ = 0;
};

// Sends one message and waits, bounded, for the reply; a reply that does not
// come in time is cancelled and counts as none.
bool requestWithin(PipeClient& client, const std::string& message, std::string& reply,
                   DWORD boundMs);

// A test against the installed service in a folder of its own; the test (or a
// fixture built on this one) installs it.
class RunningServiceTest : public ::testing::Test {
protected:
    explicit RunningServiceTest(const std::string& folderName = "service") : service_(folderName) {}
    // A failed test shows the service's whole log.
    void TearDown() override;

    ServiceInstallation& service() { return service_; }
    const ServiceInstallation& service() const { return service_; }
    std::vector<LogEntry> entries() const { return service_.logEntries(); }
    size_t logMark() const { return entries().size(); }
    // Whether an entry that matches exists at or after `from`.
    bool logged(const MessageMatch& match, size_t from = 0) const
    {
        return findEntry(entries(), match, from) >= 0;
    }
    // Waits (bounded) until an entry that matches exists at or after `from`.
    bool waitForEntry(const MessageMatch& match, size_t from = 0, DWORD boundMs = 20000) const;
    // Entries from `from` on.
    std::vector<LogEntry> entriesSince(size_t from) const;

    // Waits (bounded) until the service has named a client that connected at
    // or after `from`: the last line it logs before the conversation.
    bool waitForClientLine(size_t from, DWORD boundMs = 20000) const;
    // Opens a client, waiting (bounded) while the pipe is missing, busy or
    // between instances.
    void openPipe(PipeClient& client) const;
    // The same, and then waits until the service has logged the connect.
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
    EdgeRecord edgeRecord() const { return readEdgeRecord(service_.binDirectory()); }

private:
    ServiceInstallation service_;
};

}  // namespace testing_support
