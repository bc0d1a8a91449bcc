#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/LogBudget.h"
#include "common/UniqueResource.h"
#include "n3n/EdgeOutput.h"

namespace N3NHelper {

// An exit code as the log writes it: decimal, and for the codes from
// 0x80000000 on (exceptions, NTSTATUS values) also in hex: "3221225477 (0xC0000005)".
std::string exitCodeText(DWORD code);

// One started edge: the kill-on-close job it runs in, its process, and the
// reader of its output. Released in reverse order when the object goes;
// closing the job then ends the process if it still runs, so no failure path
// can leave an edge running unheld.
class EdgeProcess {
public:
    EdgeProcess() = default;
    EdgeProcess(const EdgeProcess&) = delete;
    EdgeProcess& operator=(const EdgeProcess&) = delete;

    // Starts the program in its job with the environment (a UTF-16 block), its
    // output going to the log (charged to logShare, if any, beside the edge's
    // own line budget); it runs once its output is read.
    // False after the ERROR line, with the failed call's code as the last error.
    bool start(const std::wstring& applicationName, const std::wstring& commandLine,
               std::vector<wchar_t>& environment, const std::shared_ptr<LogBudget>& logShare = nullptr);

    enum class StartWait { Elapsed, Ended, Stopped };
    // Waits up to waitMs unless the process ends first or the stop event (may
    // be null) is signalled.
    StartWait waitForStart(DWORD waitMs, HANDLE stopEvent) const;

    // Waits up to boundMs for the process to end, calling stillWaiting (if
    // set) about once a second. False when it is still running at the bound.
    bool waitForEnd(DWORD boundMs, const std::function<void()>& stillWaiting) const;

    // Ends the process through its job and waits for its end (bounded). True
    // when it was still running.
    bool terminate() const;

    // Once the process has ended: waits, bounded, until its last output lines
    // are logged, so that they come before what is said of its end.
    void finishOutput() const;
    // The last line of its output so far (complete once finishOutput returned).
    std::string lastOutputLine() const { return output_.lastLine(); }

    bool ended() const;
    DWORD exitCode() const;
    DWORD processId() const { return process_.processId(); }
    HANDLE process() const { return process_.process(); }

private:
    // Released from the last up: the process's handles, then the job (which
    // ends the edge if it still runs), then the output, which has ended by then.
    EdgeOutput output_;
    UniqueHandle job_;
    UniqueProcessInformation process_;
};

}  // namespace N3NHelper
