// POSIX body of the platform layer: heap, recursive lock, real-time render thread, clock.
#include "platform/platform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <time.h>

void* heapAlloc(uint32_t bytes)
{
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void heapFree(void* pointer)
{
    std::free(pointer);
}

void* alignedAlloc(uint32_t bytes)
{
    // Room for the stored block address in front of the aligned result, whatever the pointer size.
    constexpr uintptr_t kSlack = 16 + sizeof(void*);
    auto* block = static_cast<uint8_t*>(heapAlloc(static_cast<uint32_t>(bytes + kSlack)));
    if (block == nullptr)
        return nullptr;
    std::memset(block, 0, bytes + kSlack);
    auto result = (reinterpret_cast<uintptr_t>(block) + kSlack) & ~uintptr_t(15);
    std::memcpy(reinterpret_cast<void*>(result - sizeof(void*)), &block, sizeof(void*));
    return reinterpret_cast<void*>(result);
}

void alignedFree(void* pointer)
{
    if (pointer == nullptr)
        return;
    void* block;
    std::memcpy(&block, static_cast<uint8_t*>(pointer) - sizeof(void*), sizeof(void*));
    heapFree(block);
}

void zeroFill(void* pointer, uint32_t bytes)
{
    std::memset(pointer, 0, bytes);
}

struct PlatformLock {
    pthread_mutex_t mutex;
};

PlatformLock* createLock()
{
    auto* lock = static_cast<PlatformLock*>(heapAlloc(sizeof(PlatformLock)));
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&lock->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    return lock;
}

void enterLock(PlatformLock* lock) { pthread_mutex_lock(&lock->mutex); }
void leaveLock(PlatformLock* lock) { pthread_mutex_unlock(&lock->mutex); }

void destroyLock(PlatformLock* lock)
{
    pthread_mutex_destroy(&lock->mutex);
    heapFree(lock);
}

struct PlatformThread {
    pthread_t thread;
    ThreadEntry entry;
    void* argument;
};

namespace {
void* threadMain(void* raw)
{
    auto* thread = static_cast<PlatformThread*>(raw);
    thread->entry(thread->argument);
    return nullptr;
}
}

PlatformThread* createRenderThread(ThreadEntry entry, void* argument)
{
    auto* thread = static_cast<PlatformThread*>(heapAlloc(sizeof(PlatformThread)));
    thread->entry = entry;
    thread->argument = argument;
    if (pthread_create(&thread->thread, nullptr, threadMain, thread) != 0) {
        heapFree(thread);
        return nullptr;
    }
    // The highest FIFO priority if the process may have it; otherwise the normal policy stays.
    sched_param parameter{};
    parameter.sched_priority = sched_get_priority_max(SCHED_FIFO);
    pthread_setschedparam(thread->thread, SCHED_FIFO, &parameter);
    return thread;
}

void joinThread(PlatformThread* thread)
{
    if (thread == nullptr)
        return;
    pthread_join(thread->thread, nullptr);
    heapFree(thread);
}

void sleepMs(uint32_t milliseconds)
{
    timespec duration{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&duration, &duration) != 0) {
    }
}

namespace {
std::atomic<bool> tickPinned{false};
std::atomic<uint32_t> pinnedTick{0};
}

uint32_t tickCount()
{
    if (tickPinned.load(std::memory_order_relaxed))
        return pinnedTick.load(std::memory_order_relaxed);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

void pinTickCount(uint32_t value)
{
    pinnedTick.store(value, std::memory_order_relaxed);
    tickPinned.store(true, std::memory_order_relaxed);
}

void unpinTickCount()
{
    tickPinned.store(false, std::memory_order_relaxed);
}

[[noreturn]] void exitProcess(int code)
{
    std::fflush(nullptr);
    std::_Exit(code);
}
