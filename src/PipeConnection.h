#pragma once

#include <windows.h>

#include <string>

#include "common/StopSignal.h"
#include "n3n/EdgeConnection.h"

namespace Velkarn {

constexpr DWORD pipeBufferBytes = 512;

// The I/O on one pipe instance, for the thread that owns it. Every call is
// overlapped and, unless it completes at once, waited on together with the stop
// event (and the held edge, see waitWatchingEdge), so a stop ends any call in
// progress whenever it arrives; a failed call leaves its error in
// GetLastError (ERROR_OPERATION_ABORTED for the stop). The instance and both
// events belong to the caller.
class PipeConnection {
public:
    PipeConnection(HANDLE pipe, HANDLE ioEvent, const StopSignal& stop,
                   N3NHelper::EdgeConnection& edge);
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    // Waits for the next client.
    bool connect();
    // Reads one message of at most `size` bytes.
    bool read(char* buffer, DWORD size, DWORD& bytesRead);
    bool write(const std::string& bytes);
    bool stopRequested() const { return stop_.raised(); }
    // Edge control, which the conversation's commands use.
    N3NHelper::EdgeConnection& edge() const { return edge_; }

private:
    bool finish(BOOL startedOk, DWORD& bytes);
    void prepare();

    HANDLE pipe_;
    HANDLE ioEvent_;
    const StopSignal& stop_;
    N3NHelper::EdgeConnection& edge_;
    OVERLAPPED record_ = {};
};

}  // namespace Velkarn
