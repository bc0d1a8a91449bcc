// Winsock first: <windows.h> would bring in the older socket header.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include "n3n/ManagementPort.h"

#include "n3n/LoopbackSocket.h"

namespace N3NHelper {

namespace {

// A listener on the unspecified address (::) also receives connections made to ::1, so both kinds
// of row count.
bool reachableFromLoopback(const TcpListener& row)
{
    static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char any[16] = {};
    return memcmp(row.address, loopback, sizeof loopback) == 0 ||
           memcmp(row.address, any, sizeof any) == 0;
}

// Binds an IPv6 loopback socket to a free port, exclusively; listening when asked.
bool bindLoopback(const UniqueSocket& socket, bool listening, USHORT& port)
{
    if (socket.get() == INVALID_SOCKET) {
        SetLastError(static_cast<DWORD>(WSAGetLastError()));
        return false;
    }
    BOOL exclusive = TRUE;
    // Has to come before bind to take effect; it keeps another socket from sharing the port
    // through SO_REUSEADDR.
    setsockopt(socket.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    // The port stays 0, which makes the system pick a free one; getsockname then reads the choice
    // back into address.
    sockaddr_in6 address = {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    int length = sizeof address;
    if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (listening && listen(socket.get(), 1) != 0) ||
        getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        SetLastError(static_cast<DWORD>(WSAGetLastError()));
        return false;
    }
    port = ntohs(address.sin6_port);
    return true;
}

}  // namespace

// Folds the matching rows into one verdict whatever their order: Other outranks Unreported, which
// outranks Edge. With an edge of pid 40, rows of 40 and 77 on the port give Other with 77,
// whichever comes first.
ListenerCheck checkManagementListener(const std::vector<TcpListener>& listeners, USHORT port,
                                      DWORD edgePid)
{
    ListenerCheck check;
    for (const TcpListener& row : listeners) {
        if (row.port != port || !reachableFromLoopback(row))
            continue;
        // Without the test for 0, an unknown edge pid would match the rows whose owner the system
        // leaves out.
        if (row.ownerPid == edgePid && edgePid != 0) {
            if (check.owner == ListenerOwner::None)
                check.owner = ListenerOwner::Edge;
        } else if (row.ownerPid == 0) {
            if (check.owner != ListenerOwner::Other)
                check.owner = ListenerOwner::Unreported;
        } else {
            check.owner = ListenerOwner::Other;
            check.ownerPid = row.ownerPid;
        }
    }
    return check;
}

bool readTcp6Listeners(std::vector<TcpListener>& listeners)
{
    listeners.clear();
    std::vector<unsigned char> table(4096);
    // The table can grow between two calls, so the reported size gets 1024 spare bytes, and after
    // four attempts the read fails.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ULONG size = static_cast<ULONG>(table.size());
        const DWORD result = GetExtendedTcpTable(table.data(), &size, FALSE, AF_INET6,
                                                 TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (result == ERROR_INSUFFICIENT_BUFFER) {
            table.resize(size + 1024);
            continue;
        }
        if (result != NO_ERROR) {
            SetLastError(result);
            return false;
        }
        const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
        for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
            const MIB_TCP6ROW_OWNER_PID& row = rows->table[i];
            if (row.dwState != MIB_TCP_STATE_LISTEN)
                continue;
            TcpListener listener = {};
            memcpy(listener.address, row.ucLocalAddr, sizeof listener.address);
            // The low 16 bits hold the port in network order: 8080 (0x1F90) is read as 0x901F, and
            // ntohs turns it back.
            listener.port = ntohs(static_cast<u_short>(row.dwLocalPort));
            listener.ownerPid = row.dwOwningPid;
            listeners.push_back(listener);
        }
        return true;
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
}

// The socket closes on return so that the edge can bind the port. The port is thus free only at
// the moment of choice, and its listener has to be checked before use.
bool chooseFreeLoopbackPort(USHORT& port)
{
    const UniqueSocket socket(::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
    return bindLoopback(socket, false, port);
}

// Tries the system out on a listener of this process. A failed trial counts as true, the stricter
// answer: an unreported owner is then taken as foreign.
bool systemReportsListenerOwners()
{
    const UniqueSocket socket(::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
    USHORT port = 0;
    std::vector<TcpListener> listeners;
    if (!bindLoopback(socket, true, port) || !readTcp6Listeners(listeners))
        return true;
    return checkManagementListener(listeners, port, GetCurrentProcessId()).owner !=
           ListenerOwner::Unreported;
}

ListenerTable systemListenerTable()
{
    // Tried once, at the first call, and kept. Winsock has to be started before that, or the trial
    // fails and true stays for the whole run.
    static const bool namesOwners = systemReportsListenerOwners();
    ListenerTable table;
    table.read = readTcp6Listeners;
    table.namesOwners = namesOwners;
    return table;
}

bool startWinsock()
{
    // WSAStartup runs at the first call only, and later calls repeat its result, a failure
    // included. It returns its error code directly.
    static const int started = [] {
        WSADATA data = {};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0)
        SetLastError(static_cast<DWORD>(started));
    return started == 0;
}

}  // namespace N3NHelper
