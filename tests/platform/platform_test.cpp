// Platform services: aligned zeroed blocks, the recursive lock, the render thread and the tick.
#include "platform/platform.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

TEST(AlignedAlloc, GivesZeroedSixteenByteAlignedBlocks)
{
    const uint32_t sizes[] = {0, 1, 3, 15, 16, 17, 31, 100, 1536, 4096, 65536, 1u << 20};
    for (uint32_t n : sizes) {
        // Dirty the heap first, so that a block handed out again without clearing shows.
        for (int round = 0; round < 4; ++round) {
            // Freed blocks a little larger than n, filled with 0xA5, give the allocator dirty
            // memory it could hand out again.
            auto* dirty = static_cast<uint8_t*>(heapAlloc(n + 64));
            ASSERT_NE(dirty, nullptr);
            std::memset(dirty, 0xA5, n + 64);
            heapFree(dirty);
        }
        auto* block = static_cast<uint8_t*>(alignedAlloc(n));
        ASSERT_NE(block, nullptr) << n;
        // The result must be 16-byte aligned and fully zeroed for every size, including 0 and 1
        // MiB.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << n;
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(block[i], 0) << "byte " << i << " of " << n;
        // The whole size is usable and freeing finds the block again despite the writes.
        std::memset(block, 0xFF, n);
        alignedFree(block);
    }
}

TEST(AlignedAlloc, SizeThatWouldWrapAroundGivesNull)
{
    // Adding alignment overhead to sizes this close to the 32-bit limit would overflow, so the
    // expected result is null rather than a tiny block.
    EXPECT_EQ(alignedAlloc(UINT32_MAX), nullptr);
    EXPECT_EQ(alignedAlloc(UINT32_MAX - 10), nullptr);
}

TEST(AlignedAlloc, FreeOfNullDoesNothing)
{
    alignedFree(nullptr);
}

TEST(ZeroFill, ClearsExactlyTheRange)
{
    uint8_t bytes[32];
    std::memset(bytes, 7, sizeof bytes);
    // Clears bytes 4 through 23, which are 20 bytes, and leaves their neighbours at 7.
    zeroFill(bytes + 4, 20);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(bytes[i], (i >= 4 && i < 24) ? 0 : 7) << i;
}

TEST(Lock, OwningThreadEntersAgainAndMustLeaveAsOften)
{
    PlatformLock* lock = createLock();
    ASSERT_NE(lock, nullptr);
    // Entered three times by the same thread, so the lock is released only after the third
    // leaveLock.
    enterLock(lock);
    enterLock(lock);
    enterLock(lock);

    std::atomic<bool> otherEntered{false};
    std::thread other([&] {
        enterLock(lock);
        otherEntered = true;
        leaveLock(lock);
    });
    leaveLock(lock);
    leaveLock(lock);
    // The pause gives the other thread time to get in if two leaves had wrongly released the lock.
    sleepMs(30);
    EXPECT_FALSE(otherEntered.load()) << "another thread got in while the lock was still held once";
    leaveLock(lock);
    other.join();
    EXPECT_TRUE(otherEntered.load());
    destroyLock(lock);
}

TEST(Lock, KeepsTwoThreadsOutOfEachOther)
{
    PlatformLock* lock = createLock();
    // A plain read-modify-write that loses updates when two threads interleave.
    uint64_t counter = 0;
    auto work = [&] {
        for (int i = 0; i < 200000; ++i) {
            enterLock(lock);
            enterLock(lock);
            // Each thread enters twice per step, so nesting must still exclude the other thread; 2
            // × 200000 increments are expected.
            counter = counter + 1;
            leaveLock(lock);
            leaveLock(lock);
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 400000u);
    destroyLock(lock);
}

TEST(RenderThread, RunsTheEntryWithItsArgumentAndJoins)
{
    struct Shared {
        std::atomic<int> calls{0};
        std::atomic<bool> quit{false};
    } shared;
    PlatformThread* thread = createRenderThread(
        [](void* raw) {
            auto* s = static_cast<Shared*>(raw);
            s->calls++;
            while (!s->quit.load())
                sleepMs(1);
        },
        &shared);
    ASSERT_NE(thread, nullptr);
    shared.quit = true;
    joinThread(thread);
    EXPECT_EQ(shared.calls.load(), 1);
    // Joining a null thread is expected to return without effect.
    joinThread(nullptr);
}

TEST(TickCount, PinnedValueHoldsUntilUnpinned)
{
    // The pins include both ends of the 32-bit range, and each pinned value must survive a real
    // sleep unchanged.
    const uint32_t pins[] = {0u, 1u, 123456u, 0xFFFFFFFFu};
    for (uint32_t pin : pins) {
        pinTickCount(pin);
        EXPECT_EQ(tickCount(), pin);
        sleepMs(2);
        EXPECT_EQ(tickCount(), pin);
    }
    unpinTickCount();
    // The real tick runs in milliseconds: a sleep of 50 ms moves it by at least 50 (and by far
    // less than the seconds or microseconds a wrong unit would show).
    const uint32_t before = tickCount();
    sleepMs(50);
    // The unsigned subtraction still gives the right elapsed time if the tick wraps past
    // 0xFFFFFFFF between the two reads.
    const uint32_t elapsed = tickCount() - before;
    EXPECT_GE(elapsed, 50u);
    EXPECT_LT(elapsed, 10000u);
}

TEST(Environment, ValueIsReadWholeOrNotAtAll)
{
    ::setenv("VELTRANE_TEST_VALUE", "123", 1);
    ::setenv("VELTRANE_TEST_EMPTY", "", 1);
    ::unsetenv("VELTRANE_TEST_NEVER_SET");
    struct Case {
        const char* name;
        uint32_t size;
        bool read;
        const char* value;
    };
    // The size must include the terminating null, so "123" needs 4 and an empty value needs 1. One
    // byte less fails and writes nothing.
    const Case cases[] = {
        {"VELTRANE_TEST_VALUE", 4, true, "123"},  {"VELTRANE_TEST_VALUE", 3, false, ""},
        {"VELTRANE_TEST_EMPTY", 1, true, ""},     {"VELTRANE_TEST_EMPTY", 0, false, ""},
        {"VELTRANE_TEST_NEVER_SET", 8, false, ""},
    };
    for (const Case& c : cases) {
        // The x filler shows whether a failed read touched the buffer.
        char buffer[8] = "xxxxxxx";
        EXPECT_EQ(environmentValue(c.name, buffer, c.size), c.read) << c.name << " in " << c.size;
        if (c.read)
            EXPECT_STREQ(buffer, c.value) << c.name;
        else
            EXPECT_EQ(buffer[0], 'x') << c.name << ": nothing written";
    }
    ::unsetenv("VELTRANE_TEST_VALUE");
    ::unsetenv("VELTRANE_TEST_EMPTY");
}
