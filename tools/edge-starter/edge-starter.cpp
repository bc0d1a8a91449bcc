// Starts one edge the way the service starts it (EdgeProcess), then holds it
// until it is killed: for the test that kills the starting process at every
// moment of an edge's start. Tests only; never shipped.
//
//   edge-starter.exe <event name>
//
// The edge is bin\n3n-edge.exe beside this exe. The named event (created by
// the test) is set right before the start, so that the test can time its kill
// from there.
#include <windows.h>

#include <string>
#include <vector>

#include "n3n/EdgeCommandLine.h"
#include "n3n/EdgeProcess.h"
#include "n3n/N3NModule.h"

namespace {

// Never outlive a test run that forgot to kill it.
const DWORD longestHoldMs = 60000;

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2)
        return 2;
    const UniqueHandle started(OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]));
    std::wstring programDirectory;
    if (!started || !N3NHelper::ansiToUtf16(N3NHelper::programLocation.programDirectory, programDirectory))
        return 2;
    const std::wstring program = N3NHelper::edgeProgramPath(programDirectory);
    const std::wstring commandLine =
        N3NHelper::buildEdgeCommandLine(programDirectory, L"main", L"supernode.invalid:27335");
    std::vector<wchar_t> environment;
    const wchar_t* const block = GetEnvironmentStringsW();
    if (block == nullptr)
        return 2;
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1)
        environment.insert(environment.end(), entry, entry + wcslen(entry) + 1);
    environment.push_back(L'\0');
    FreeEnvironmentStringsW(const_cast<wchar_t*>(block));

    SetEvent(started.get());
    N3NHelper::EdgeProcess edge;
    if (!edge.start(program, commandLine, environment))
        return 1;
    Sleep(longestHoldMs);
    return 0;
}
