#pragma once

#include <windows.h>

namespace N3NHelper {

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

}  // namespace N3NHelper
