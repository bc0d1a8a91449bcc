#pragma once

#include <windows.h>

// Owners of system resources. Each is move-only and is the one place that
// releases what it holds, so an early return cannot leak it and a second
// release cannot happen. Releasing keeps the thread's last error, so a failed
// call's code survives the clean-up of the steps before it.

template <typename Traits>
class UniqueResource {
public:
    using Value = typename Traits::Value;

    UniqueResource() noexcept : value_(Traits::empty()) {}
    explicit UniqueResource(Value value) noexcept : value_(value) {}
    ~UniqueResource() { reset(); }

    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;

    Value get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != Traits::empty(); }

    // Gives the resource up without releasing it.
    Value release() noexcept
    {
        const Value value = value_;
        value_ = Traits::empty();
        return value;
    }

    // Releases what is held, then holds value.
    void reset(Value value = Traits::empty()) noexcept
    {
        const Value old = value_;
        value_ = value;
        if (old != Traits::empty()) {
            const DWORD lastError = GetLastError();
            Traits::close(old);
            SetLastError(lastError);
        }
    }

    // For a call that hands out a resource through a pointer: releases what is
    // held first.
    Value* put() noexcept
    {
        reset();
        return &value_;
    }

private:
    Value value_;
};

struct KernelHandleTraits {
    using Value = HANDLE;
    static Value empty() { return nullptr; }
    static void close(Value value) { CloseHandle(value); }
};

// For the calls whose failure value is INVALID_HANDLE_VALUE (CreateFile,
// CreateNamedPipe).
struct FileHandleTraits {
    using Value = HANDLE;
    static Value empty() { return INVALID_HANDLE_VALUE; }
    static void close(Value value) { CloseHandle(value); }
};

struct ServiceHandleTraits {
    using Value = SC_HANDLE;
    static Value empty() { return nullptr; }
    static void close(Value value) { CloseServiceHandle(value); }
};

template <typename Pointer>
struct LocalMemoryTraits {
    using Value = Pointer;
    static Value empty() { return nullptr; }
    static void close(Value value) { LocalFree(value); }
};

struct MappedViewTraits {
    using Value = void*;
    static Value empty() { return nullptr; }
    static void close(Value value) { UnmapViewOfFile(value); }
};

struct RegistryKeyTraits {
    using Value = HKEY;
    static Value empty() { return nullptr; }
    static void close(Value value) { RegCloseKey(value); }
};

struct EventSourceTraits {
    using Value = HANDLE;
    static Value empty() { return nullptr; }
    static void close(Value value) { DeregisterEventSource(value); }
};

struct EventLogTraits {
    using Value = HANDLE;
    static Value empty() { return nullptr; }
    static void close(Value value) { CloseEventLog(value); }
};

// The block GetEnvironmentStringsW handed out.
struct EnvironmentTraits {
    using Value = wchar_t*;
    static Value empty() { return nullptr; }
    static void close(Value value) { FreeEnvironmentStringsW(value); }
};

// A kernel handle whose empty value is null (events, processes, jobs, sections).
using UniqueHandle = UniqueResource<KernelHandleTraits>;
// A kernel handle whose empty value is INVALID_HANDLE_VALUE (files, pipes).
using UniqueFileHandle = UniqueResource<FileHandleTraits>;
// A Service Control Manager or service handle.
using UniqueServiceHandle = UniqueResource<ServiceHandleTraits>;
// Memory the system allocated for the caller to LocalFree (descriptors, SIDs, text).
template <typename Pointer>
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits<Pointer>>;
// A view of a section mapped into this process.
using UniqueMappedView = UniqueResource<MappedViewTraits>;
// An opened registry key.
using UniqueRegistryKey = UniqueResource<RegistryKeyTraits>;
// An event source opened for reporting (RegisterEventSource).
using UniqueEventSource = UniqueResource<EventSourceTraits>;
// An event log opened for reading (OpenEventLog).
using UniqueEventLog = UniqueResource<EventLogTraits>;

// A started process's two handles, taken over from the record CreateProcess
// filled in.
class UniqueProcessInformation {
public:
    UniqueProcessInformation() = default;
    explicit UniqueProcessInformation(const PROCESS_INFORMATION& started) noexcept { reset(started); }

    void reset(const PROCESS_INFORMATION& started = {}) noexcept
    {
        thread_.reset(started.hThread);
        process_.reset(started.hProcess);
        processId_ = started.dwProcessId;
    }

    HANDLE process() const noexcept { return process_.get(); }
    HANDLE thread() const noexcept { return thread_.get(); }
    DWORD processId() const noexcept { return processId_; }
    explicit operator bool() const noexcept { return static_cast<bool>(process_); }

private:
    UniqueHandle process_;
    UniqueHandle thread_;
    DWORD processId_ = 0;
};

// Holds an SRW lock exclusively for its scope. Releasing keeps the last error.
class ExclusiveLock {
public:
    explicit ExclusiveLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~ExclusiveLock()
    {
        const DWORD lastError = GetLastError();
        ReleaseSRWLockExclusive(&lock_);
        SetLastError(lastError);
    }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

private:
    SRWLOCK& lock_;
};

// Holds an SRW lock shared for its scope.
class SharedLock {
public:
    explicit SharedLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockShared(&lock_); }
    ~SharedLock() { ReleaseSRWLockShared(&lock_); }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

private:
    SRWLOCK& lock_;
};
