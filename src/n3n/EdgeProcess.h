#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "common/UniqueResource.h"

namespace N3NHelper {

// An exit code as the log writes it: decimal, and for the codes from
// 0x80000000 on (exceptions, NTSTATUS values) also in hex: "3221225477 (0xC0000005)".
std::string exitCodeText(DWORD code);

// One started edge and everything held of it: the kill-on-close job it runs in,
// its process, the keep-running section and the view of its word. Released in
// reverse order when the object goes; closing the job then ends the process if
// it still runs, so no failure path can leave an edge running unheld.
class EdgeProcess {
public:
    EdgeProcess() = default;
    EdgeProcess(const EdgeProcess&) = delete;
    EdgeProcess& operator=(const EdgeProcess&) = delete;

    // Starts the program suspended, puts it in its job and only then lets it
    // run. False after the ERROR line, with the failed call's code as the last error.
    bool start(const std::wstring& applicationName, const std::wstring& commandLine);

    enum class StartWait { Elapsed, Ended, Stopped };
    // Gives the edge its start time: waits that long unless the process ends
    // first or the stop event (may be null) is signalled.
    StartWait waitForStart(DWORD waitMs, HANDLE stopEvent) const;

    // Opens the keep-running section, checks who owns it and that its word can
    // take the stop value, and maps the word. False after the ERROR line naming
    // the reason, with the code as the last error.
    bool holdKeepRunningWord();

    // Writes the stop value and waits up to boundMs for the process to end,
    // calling stillWaiting (if set) about once a second. False when it is still
    // running at the bound.
    bool stopAndWait(DWORD boundMs, const std::function<void()>& stillWaiting) const;

    // Ends the process through its job and waits for its end (bounded). True
    // when it was still running.
    bool terminate() const;

    bool ended() const;
    DWORD exitCode() const;
    DWORD processId() const { return process_.processId(); }
    HANDLE process() const { return process_.process(); }

private:
    UniqueHandle job_;
    UniqueProcessInformation process_;
    UniqueHandle section_;
    UniqueMappedView view_;
    volatile LONG* keepRunningWord_ = nullptr;
};

}  // namespace N3NHelper
