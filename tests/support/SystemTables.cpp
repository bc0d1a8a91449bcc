#include "SystemTables.h"

#include <winternl.h>

#include <algorithm>

namespace testing_support {

namespace {

using QuerySystemInformation = NTSTATUS(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

QuerySystemInformation querySystemInformation()
{
    return reinterpret_cast<QuerySystemInformation>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
}

}  // namespace

std::vector<char> systemInformation(ULONG informationClass)
{
    std::vector<char> buffer(1 << 20);
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        const NTSTATUS status = querySystemInformation()(informationClass, buffer.data(),
                                                         static_cast<ULONG>(buffer.size()), &needed);
        if (status == 0)
            return buffer;
        buffer.resize(std::max<size_t>(buffer.size() * 2, needed + 65536));
    }
    return {};
}

namespace {

// Entries of the system handle table (information class 16); the first field
// is the owning process id in the 32 bits that Windows splits into the id and
// a back-trace index, which is 0 for ordinary handles.
struct HandleEntry {
    ULONG ownerPid;
    BYTE objectType;
    BYTE flags;
    USHORT value;
    PVOID object;
    ACCESS_MASK access;
};

}  // namespace

long handlesFromSystemTable(DWORD pid)
{
    const std::vector<char> buffer = systemInformation(16);
    if (buffer.empty())
        return -1;
    const ULONG count = *reinterpret_cast<const ULONG*>(buffer.data());
    const auto* entries = reinterpret_cast<const HandleEntry*>(buffer.data() + sizeof(ULONG_PTR));
    long owned = 0;
    for (ULONG i = 0; i < count; ++i) {
        if (entries[i].ownerPid == pid)
            ++owned;
    }
    return owned;
}

}  // namespace testing_support
