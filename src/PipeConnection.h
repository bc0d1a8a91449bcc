#pragma once

#include <windows.h>

#include <string>

#include "common/StopSignal.h"
#include "n3n/EdgeConnection.h"
#include "velkarn_client.h"

namespace Velkarn {

// The longest message read, the one the client kit refuses to exceed.
constexpr DWORD pipeBufferBytes = VELKARN_MAX_MESSAGE;

// How long a client that is being served may go on once another client waits:
// then it is let go at its next read, or in the write of a reply it leaves
// unread (its command in progress is finished either way).
constexpr DWORD holderGraceMs = 5000;

// The client waiting for the one being served: it has connected to the other
// instance, whose connect event tells of it. Knows since when it waits.
class WaitingRoom {
public:
    explicit WaitingRoom(HANDLE connectEvent) : connectEvent_(connectEvent) {}

    // The event to wait on for a client to come, or null once one is there.
    HANDLE arrivalEvent();
    // Notes that a client has come (its connect event was seen signalled).
    void arrived();
    // How long the client being served may still go on: INFINITE while no one
    // waits, 0 once it must go.
    DWORD holderTimeLeftMs();

private:
    HANDLE connectEvent_;
    bool occupied_ = false;
    ULONGLONG arrivedAtMs_ = 0;
};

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

    // Starts waiting for the next client without blocking: the instance's
    // event is signalled once one has connected (also when one had already),
    // then completeConnect ends the call. False when the call failed.
    bool startConnect();
    bool completeConnect();
    // Ends a connect still pending (the stop, or the other instance failed).
    void cancelConnect();
    HANDLE ioEvent() const { return ioEvent_; }
    HANDLE pipe() const { return pipe_; }

    // Reads one message of at most `size` bytes. With a waiting room, a read
    // that waits for the client is given up (letGo() then tells so) once the
    // client waiting there has waited holderGraceMs.
    bool read(char* buffer, DWORD size, DWORD& bytesRead, WaitingRoom* room = nullptr);
    // Writes one message. With a waiting room, a write that waits for the
    // client to take earlier replies is given up the same way; without one it
    // waits as long as the client takes (or until the stop).
    bool write(const std::string& bytes, WaitingRoom* room = nullptr);
    // After a failed read or write: whether it was given up for a waiting client.
    bool letGo() const { return letGo_; }
    bool stopRequested() const { return stop_.raised(); }
    // Edge control, which the conversation's commands use.
    N3NHelper::EdgeConnection& edge() const { return edge_; }

    ~PipeConnection() { cancelConnect(); }

private:
    bool finish(BOOL startedOk, DWORD& bytes, WaitingRoom* room = nullptr);
    // Waits for the call in progress to complete, or cancels it (see read).
    void waitForCall(WaitingRoom* room);
    void prepare();

    HANDLE pipe_;
    HANDLE ioEvent_;
    const StopSignal& stop_;
    N3NHelper::EdgeConnection& edge_;
    OVERLAPPED record_ = {};
    bool connectPending_ = false;
    bool letGo_ = false;
};

}  // namespace Velkarn
