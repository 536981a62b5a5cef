// The only door to the operating system: memory, lock, render thread, time, dialogs, exit.
#pragma once

#include <cstdint>

void* heapAlloc(uint32_t bytes);
void heapFree(void* pointer);
// Zero-filled, 16-byte aligned; the block's own address is kept just before the result.
void* alignedAlloc(uint32_t bytes);
void alignedFree(void* pointer);
void zeroFill(void* pointer, uint32_t bytes);

struct PlatformLock;
PlatformLock* createLock();
void enterLock(PlatformLock* lock);
void leaveLock(PlatformLock* lock);
void destroyLock(PlatformLock* lock);

struct PlatformThread;
using ThreadEntry = void (*)(void* argument);
// Starts the thread at once with the highest real-time priority the process may have.
PlatformThread* createRenderThread(ThreadEntry entry, void* argument);
// Starts the thread at once at the normal priority: work that is not real time, such as the
// offline renderer's helpers.
PlatformThread* createWorkerThread(ThreadEntry entry, void* argument);
// Waits for the thread to end and releases its handle; only the shutdown path of tools uses it.
void joinThread(PlatformThread* thread);
// The processors this process may run on; at least 1.
uint32_t processorCount();

void sleepMs(uint32_t milliseconds);
uint32_t tickCount();
// A steady clock in microseconds from an arbitrary origin, for measuring how long work takes;
// never pinned.
uint64_t monotonicMicros();
// Pins every later tickCount to the value, so that tick-seeded draws repeat run after run.
void pinTickCount(uint32_t value);
void unpinTickCount();
// Pins tickCount on the calling thread alone, ahead of the process-wide pin (on Windows it is the
// process-wide pin).
void pinThreadTick(uint32_t value);
void unpinThreadTick();
// For tests of the out-of-memory paths: after the given number of further successful calls,
// heapAlloc returns null until failHeapAfter(kHeapNeverFails) is called.
constexpr int32_t kHeapNeverFails = -1;
void failHeapAfter(int32_t allocations);

// Text for whoever reads the program's standard output or error (a terminal, a test); where there is
// none, as for a window program on Windows started from its icon, the text goes nowhere.
void writeOutput(const char* text);
void writeError(const char* text);
// Whether the environment names the variable, for diagnostics the programs give only on request.
bool environmentHas(const char* name);
// The variable's value into the buffer; false when it is not there or does not fit with its terminator.
bool environmentValue(const char* name, char* buffer, uint32_t size);

void showErrorBox(const char* text);
// The player's wait: returns once the user has confirmed the box.
void showMessageBox(const char* caption, const char* text);
[[noreturn]] void exitProcess(int code);
