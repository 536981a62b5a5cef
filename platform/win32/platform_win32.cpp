// Win32 body of the platform layer: process heap, critical section, time-critical thread, tick, boxes.
#include "platform/platform.h"
#include "platform/platform_internal.h"

#include <windows.h>

// Backs the platform layer with Win32 calls: memory from the process heap, locks over critical
// sections, threads started through a trampoline that reads a heap-allocated record, timing from
// the tick count and performance counter, and modal message boxes. Lock and thread records both
// come from heapAlloc, so a failure that heapFailureDue() reports shows up as a null lock or
// thread. A thread record lives until joinThread has waited for the thread and closed its handle.
// heapAlloc returns null before touching the heap whenever heapFailureDue() returns true.
void* heapAlloc(uint32_t bytes)
{
    if (heapFailureDue())
        return nullptr;
    return HeapAlloc(GetProcessHeap(), 0, bytes);
}

void heapFree(void* pointer)
{
    if (pointer != nullptr)
        HeapFree(GetProcessHeap(), 0, pointer);
}

struct PlatformLock {
    CRITICAL_SECTION section;
};

PlatformLock* createLock()
{
    // Null when the allocation fails; enterLock, leaveLock and destroyLock do not check for null.
    auto* lock = static_cast<PlatformLock*>(heapAlloc(sizeof(PlatformLock)));
    if (lock != nullptr)
        InitializeCriticalSection(&lock->section);
    return lock;
}

void enterLock(PlatformLock* lock) { EnterCriticalSection(&lock->section); }
void leaveLock(PlatformLock* lock) { LeaveCriticalSection(&lock->section); }

void destroyLock(PlatformLock* lock)
{
    // The section is deleted before its memory goes back to the heap.
    DeleteCriticalSection(&lock->section);
    heapFree(lock);
}

struct PlatformThread {
    HANDLE handle;
    ThreadEntry entry;
    void* argument;
};

namespace {
DWORD WINAPI threadMain(LPVOID raw)
{
    // The record is read on the new thread, so it stays allocated until joinThread frees it after
    // the wait.
    auto* thread = static_cast<PlatformThread*>(raw);
    thread->entry(thread->argument);
    return 0;
}

PlatformThread* startThread(ThreadEntry entry, void* argument)
{
    auto* thread = static_cast<PlatformThread*>(heapAlloc(sizeof(PlatformThread)));
    if (thread == nullptr)
        return nullptr;
    thread->entry = entry;
    thread->argument = argument;
    thread->handle = CreateThread(nullptr, 0, threadMain, thread, 0, nullptr);
    // Without a handle there is no thread: say so rather than hand back one that never runs.
    if (thread->handle == nullptr) {
        heapFree(thread);
        return nullptr;
    }
    return thread;
}
}

PlatformThread* createWorkerThread(ThreadEntry entry, void* argument)
{
    return startThread(entry, argument);
}

PlatformThread* createRenderThread(ThreadEntry entry, void* argument)
{
    PlatformThread* thread = startThread(entry, argument);
    // Only the render thread is raised to time-critical; a failed SetThreadPriority is ignored and
    // the thread keeps normal priority.
    if (thread != nullptr)
        SetThreadPriority(thread->handle, THREAD_PRIORITY_TIME_CRITICAL);
    return thread;
}

void joinThread(PlatformThread* thread)
{
    if (thread == nullptr)
        return;
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    heapFree(thread);
}

uint32_t processorCount()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    // Falls back to 1 so that work divided by the count never meets zero.
    return info.dwNumberOfProcessors > 0 ? static_cast<uint32_t>(info.dwNumberOfProcessors) : 1u;
}

void sleepMs(uint32_t milliseconds)
{
    Sleep(milliseconds);
}

uint32_t systemTickCount()
{
    // Wraps after about 49.7 days; differences taken in uint32_t arithmetic still hold across the
    // wrap.
    return GetTickCount();
}

uint64_t monotonicMicros()
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    const uint64_t ticks = static_cast<uint64_t>(counter.QuadPart);
    // Example: 25,000,000 ticks at 10,000,000 per second gives 2 * 1,000,000 + 5,000,000 *
    // 1,000,000 / 10,000,000 = 2,500,000 microseconds.
    const uint64_t perSecond = static_cast<uint64_t>(frequency.QuadPart);
    // Split so that the multiplication cannot overflow for any uptime.
    return ticks / perSecond * 1000000u + ticks % perSecond * 1000000u / perSecond;
}

void showErrorBox(const char* text)
{
    MessageBoxA(nullptr, text, "Veltrane 3 - Error", MB_SYSTEMMODAL | MB_ICONERROR);
}

void showMessageBox(const char* caption, const char* text)
{
    MessageBoxA(nullptr, text, caption, MB_SYSTEMMODAL | MB_ICONQUESTION);
}

[[noreturn]] void exitProcess(int code)
{
    ExitProcess(static_cast<UINT>(code));
}
