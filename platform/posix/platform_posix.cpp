// POSIX body of the platform layer: heap, recursive lock, real-time render thread, clock.
#include "platform/platform.h"
#include "platform/platform_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

void* heapAlloc(uint32_t bytes)
{
    // Checked first, so a failure armed by failHeapAfter also hits the lock and thread records
    // below.
    if (heapFailureDue())
        return nullptr;
    // Zero bytes become one, so a successful call never returns null.
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void heapFree(void* pointer)
{
    std::free(pointer);
}

struct PlatformLock {
    pthread_mutex_t mutex;
};

PlatformLock* createLock()
{
    auto* lock = static_cast<PlatformLock*>(heapAlloc(sizeof(PlatformLock)));
    if (lock == nullptr)
        return nullptr;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Recursive: the holding thread may enter again, and the lock is left only after as many
    // leaveLock calls as enterLock calls.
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
    // The entry's return ends the thread; the record lives on until joinThread frees it.
    thread->entry(thread->argument);
    return nullptr;
}

PlatformThread* startThread(ThreadEntry entry, void* argument)
{
    auto* thread = static_cast<PlatformThread*>(heapAlloc(sizeof(PlatformThread)));
    if (thread == nullptr)
        return nullptr;
    thread->entry = entry;
    thread->argument = argument;
    // Entry and argument are set before pthread_create, since the new thread may read them at
    // once; on failure the record is freed here.
    if (pthread_create(&thread->thread, nullptr, threadMain, thread) != 0) {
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
    if (thread == nullptr)
        return nullptr;
    // The highest FIFO priority the process may have: the top one when privileged, else the ceiling
    // of its real-time limit; without either the thread quietly keeps the normal policy.
    sched_param parameter{};
    parameter.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (pthread_setschedparam(thread->thread, SCHED_FIFO, &parameter) != 0) {
        rlimit limit{};
        if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) {
            // A limit below the maximum caps the priority: a limit of 50 against a maximum of 99
            // gives 50.
            if (limit.rlim_cur < static_cast<rlim_t>(parameter.sched_priority))
                parameter.sched_priority = static_cast<int>(limit.rlim_cur);
            // This result goes unchecked: a second refusal leaves the running thread at the normal
            // policy.
            pthread_setschedparam(thread->thread, SCHED_FIFO, &parameter);
        }
    }
    return thread;
}

void joinThread(PlatformThread* thread)
{
    if (thread == nullptr)
        return;
    // The record is freed only once the thread has ended.
    pthread_join(thread->thread, nullptr);
    heapFree(thread);
}

uint32_t processorCount()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // The affinity mask comes first, so a process limited to 2 of 8 processors gets 2; the online
    // count, then 1, stand in when it fails.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<uint32_t>(CPU_COUNT(&allowed));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<uint32_t>(online) : 1u;
}

void sleepMs(uint32_t milliseconds)
{
    // 1500 ms become 1 s and 500000000 ns.
    timespec duration{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal cuts the sleep short; sleep on for what is left.
    while (nanosleep(&duration, &duration) != 0 && errno == EINTR) {
    }
}

uint32_t systemTickCount()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The tick is cut to 32 bits and so wraps after 2^32 ms, about 49.7 days of the monotonic
    // clock.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

uint64_t monotonicMicros()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

[[noreturn]] void exitProcess(int code)
{
    std::fflush(nullptr);
    // _Exit runs no atexit handlers or static destructors and flushes nothing, hence the fflush of
    // every stream first.
    std::_Exit(code);
}
