#pragma once

#include <windows.h>

#include <memory>

#include "common/UniqueResource.h"

// A thread that takes over what it works on: the context is the thread's from
// its start, and released here when no thread could be started, so that no
// path leaks it or releases it twice.
template <typename Context>
struct OwningThreadStart {
    std::unique_ptr<Context> context;
    void (*run)(Context&);
};

template <typename Context>
DWORD WINAPI runOwningThread(void* parameter)
{
    const std::unique_ptr<OwningThreadStart<Context>> start(static_cast<OwningThreadStart<Context>*>(parameter));
    start->run(*start->context);
    return 0;
}

// The thread's handle, or an empty one with the last error set.
template <typename Context>
UniqueHandle startOwningThread(std::unique_ptr<Context> context, void (*run)(Context&))
{
    auto start = std::make_unique<OwningThreadStart<Context>>(OwningThreadStart<Context>{std::move(context), run});
    UniqueHandle thread(CreateThread(nullptr, 0, runOwningThread<Context>, start.get(), 0, nullptr));
    if (thread)
        start.release();
    return thread;
}
