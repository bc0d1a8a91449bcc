#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace Velkarn {

// Access rights that let an account change a file or folder, or what it runs:
// write, append (on a folder: create files and subfolders), delete (the object
// or, in a folder, its children), change its DACL or owner, and the generic forms.
extern const ACCESS_MASK changeRights;

// The accounts (as SID strings, in DACL order, each once) that the descriptor
// lets change the object, other than LocalSystem, Administrators,
// TrustedInstaller and CREATOR OWNER. The owner counts too, since it may
// change the DACL (unless OWNER RIGHTS entries restrict it), after the DACL's
// accounts. A missing DACL grants everyone everything: "S-1-1-0". Entries that
// only pass to children are not counted.
std::vector<std::string> untrustedWriters(PSECURITY_DESCRIPTOR descriptor);

// Logs a warning (and, in the service, an event) for every object of the
// installation (the exe's folder, bin, the exe, the edge) that an untrusted
// account may change. Whoever can change them can run code as LocalSystem.
// Only warns: the installation, or the service, goes ahead. Run by --install
// and at every start of the service, so that an installation made any other
// way is reported too.
void warnAboutWritableInstallLocation(const std::string& directory, const std::string& executablePath);

}  // namespace Velkarn
