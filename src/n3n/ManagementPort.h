#pragma once

#include <windows.h>

#include <functional>
#include <vector>

namespace N3NHelper {

// Who listens where the service is about to send its management password.
enum class ListenerOwner {
    None,        // nothing listens on the port yet
    Edge,        // the edge's own process, and no one else
    Other,       // another process listens there (ownerPid names it)
    Unreported,  // the system reports no owning process (pid 0)
};

// One row of the system's IPv6 TCP listener table.
struct TcpListener {
    unsigned char address[16];
    USHORT port;  // host byte order
    DWORD ownerPid;
};

struct ListenerCheck {
    ListenerOwner owner = ListenerOwner::None;
    DWORD ownerPid = 0;
};

// Looks at the IPv6 TCP listeners that a connection to [::1]:port can reach
// (bound to ::1 or to ::) and says whose they are. Any listener of another
// process makes it Other, whatever else listens.
ListenerCheck checkManagementListener(const std::vector<TcpListener>& listeners, USHORT port,
                                      DWORD edgePid);

// The IPv6 listeners with their owning processes. False, with the last error
// set, when the table cannot be read.
bool readTcp6Listeners(std::vector<TcpListener>& listeners);

// Where the listeners on the management port are looked up.
struct ListenerTable {
    // The rows, as readTcp6Listeners gives them; false when they cannot be had.
    std::function<bool(std::vector<TcpListener>&)> read;
    // False only where the table names no owner at all, not even this
    // process's own listener's (every row shows pid 0).
    bool namesOwners = true;
};

// The system's table (readTcp6Listeners), and whether it names owners here,
// asked once for the process: that does not change while the service runs.
ListenerTable systemListenerTable();

// A port on [::1] that is free now: bound exclusively, read back and let go,
// so the edge can take it. False with the last error (a Winsock code).
bool chooseFreeLoopbackPort(USHORT& port);

// Whether this system names the process behind a listener: a listener of this
// process's own is looked up. False only when it is found with no owner; a
// system that cannot show it at all is taken to report owners, so the check
// stays strict.
bool systemReportsListenerOwners();

// Winsock, started once for the process.
bool startWinsock();

}  // namespace N3NHelper
