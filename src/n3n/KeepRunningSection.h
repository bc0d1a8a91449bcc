#pragma once

#include <windows.h>

#include "common/UniqueResource.h"
#include "n3n/EdgeChannel.h"

namespace N3NHelper {

// The section an edge that provides a keep-running word creates: its first
// 32-bit word keeps the edge running while it is not 0.
extern const char* const keepRunningSectionName;  // "Global\KeepN3NRunning"

// Whether the keep-running section's owner may be trusted: LocalSystem or
// Administrators, the accounts that run the edge. Anyone else who could create
// the global name first (a service account) could keep the edge's word non-zero
// or fault the service's stop. A descriptor without an owner is accepted:
// Windows always reports one for a named section, so only a system that keeps no
// owners at all gives none.
bool sectionOwnerTrusted(PSECURITY_DESCRIPTOR descriptor);

// Whether the page that holds the keep-running word, as VirtualQuery reports it
// in the service's view, can take the stop value without faulting: committed,
// writable, no guard page.
bool keepRunningPageWritable(const MEMORY_BASIC_INFORMATION& page);

// The keep-running word of a started edge: the section opened, its owner
// checked, the word mapped. Released when the object goes.
class KeepRunningWord : public EdgeChannel {
public:
    KeepRunningWord() = default;
    KeepRunningWord(const KeepRunningWord&) = delete;
    KeepRunningWord& operator=(const KeepRunningWord&) = delete;

    // Opens the section, checks who owns it and that its word can take the
    // stop value, and maps the word. False after the ERROR line naming the
    // reason, with the code as the last error.
    bool hold();

    // Writes the stop value.
    void requestStop() override;
    bool readState(EdgeState&) override { return false; }

private:
    UniqueHandle section_;
    UniqueMappedView view_;
    volatile LONG* word_ = nullptr;
};

}  // namespace N3NHelper
