// WebAssembly body of the platform layer: each module instance runs on one thread (a worklet or a
// worker), so the lock has nothing to exclude and there is no render thread to start: the audio
// callback renders the blocks itself.
#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform/web/host_imports.h"
#include "platform/web/web_platform.h"

#include <cstdlib>
#include <cstring>

namespace {
uint32_t allocations = 0;
}

void* heapAlloc(uint32_t bytes)
{
    if (heapFailureDue())
        return nullptr;
    ++allocations;
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void heapFree(void* pointer)
{
    std::free(pointer);
}

uint32_t heapAllocationCount()
{
    return allocations;
}

struct PlatformLock {
    uint32_t depth;
};

PlatformLock* createLock()
{
    auto* lock = static_cast<PlatformLock*>(heapAlloc(sizeof(PlatformLock)));
    if (lock != nullptr)
        lock->depth = 0;
    return lock;
}

void enterLock(PlatformLock* lock) { ++lock->depth; }
void leaveLock(PlatformLock* lock) { --lock->depth; }

void destroyLock(PlatformLock* lock)
{
    heapFree(lock);
}

PlatformThread* createRenderThread(ThreadEntry, void*)
{
    return nullptr;
}

void joinThread(PlatformThread*) {}

// Nothing in a browser scope may block; the callers that sleep have no place here.
void sleepMs(uint32_t) {}

uint32_t systemTickCount()
{
    return static_cast<uint32_t>(static_cast<uint64_t>(hostNowMs()));
}

uint64_t monotonicMicros()
{
    return static_cast<uint64_t>(hostNowMs() * 1000.0);
}

void showErrorBox(const char* text)
{
    hostReportError(text, static_cast<uint32_t>(std::strlen(text)));
}

void showMessageBox(const char*, const char*) {}

[[noreturn]] void exitProcess(int)
{
    __builtin_trap();
}
