// Growth, shrink and insertion rules of the one container.
#include "core/grow_array.h"

#include <cstdint>
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/heap_failure.h"

TEST(GrowArray, CapacityDoublesFrom32AndResizeIsExact)
{
    GrowArray a;
    a.init(4, 0);
    for (uint32_t i = 0; i < 33; ++i) {
        a.append(&i);
        // The capacity stays at 32 for the first 32 elements and doubles to 64 at the 33rd.
        EXPECT_EQ(a.capacity, i < 32 ? 32u : 64u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data) % 16, 0u);
    }
    for (uint32_t i = 0; i < 33; ++i)
        EXPECT_EQ(a.as<uint32_t>(i), i);
    a.release();

    GrowArray b;
    b.init(4, 0);
    // Resize gives exactly the asked capacity rather than a doubled one, and the new elements read
    // as zero.
    b.resize(100);
    EXPECT_EQ(b.capacity, 100u);
    for (uint32_t i = 0; i < 100; ++i)
        EXPECT_EQ(b.as<uint32_t>(i), 0u);
    b.release();
}

TEST(GrowArray, ShrinkKeepsStorageAndOldBytes)
{
    GrowArray a;
    a.init(1, 10);
    for (uint32_t i = 0; i < 10; ++i)
        a.as<uint8_t>(i) = static_cast<uint8_t>(i + 1);
    a.resize(3);
    // Growing back within the capacity keeps the bytes from before the shrink; they are not
    // cleared.
    a.resize(10);
    for (uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(a.as<uint8_t>(i), i + 1);
    uint8_t* storage = a.data;
    // Reserve here empties the array but keeps its block.
    a.reserve(0);
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.data, storage);
    a.release();
}

TEST(GrowArray, InsertAndStrings)
{
    GrowArray a;
    a.init(4, 0);
    for (uint32_t v : {1u, 2u, 3u})
        a.append(&v);
    uint32_t first = 9;
    a.insert(0, &first);
    ASSERT_EQ(a.count, 4u);
    const uint32_t expected[] = {9, 1, 2, 3};
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(a.as<uint32_t>(i), expected[i]);
    a.release();

    GrowArray s;
    // The string starts as its zero terminator alone, and each insertBeforeLast goes in ahead of
    // it, so the count is the characters plus one.
    s.initString();
    const uint8_t ab[] = {'a', 'b'};
    s.insertBeforeLast(&ab[0]);
    s.insertBeforeLast(&ab[1]);
    ASSERT_EQ(s.count, 3u);
    EXPECT_EQ(s.as<uint8_t>(0), 'a');
    EXPECT_EQ(s.as<uint8_t>(1), 'b');
    EXPECT_EQ(s.as<uint8_t>(2), 0);
    s.release();
}

// Without memory every growing operation says so and leaves the array as it was, so a caller can
// give up without a half-grown array or a write through a null block.
TEST(GrowArray, GrowingWithoutMemoryReportsItAndChangesNothing)
{
    HeapRestored restored;
    struct Case {
        const char* name;
        bool (*grow)(GrowArray& a);
    };
    static const uint32_t value = 7;
    const Case cases[] = {
        {"append", [](GrowArray& a) { return a.append(&value); }},
        {"insert", [](GrowArray& a) { return a.insert(0, &value); }},
        {"resize", [](GrowArray& a) { return a.resize(100); }},
        {"reserve", [](GrowArray& a) { return a.reserve(1000); }},
        {"insertBeforeLast", [](GrowArray& a) { return a.insertBeforeLast(&value); }},
    };
    for (const Case& c : cases) {
        GrowArray a;
        a.init(4, 0);
        for (uint32_t i = 0; i < 32; ++i) // exactly full, so the next element needs new storage
            ASSERT_TRUE(a.append(&i));
        uint8_t* const storage = a.data;
        // The failure is set only around the grow call and is lifted before the checks, so the
        // checks themselves do not hit it.
        failHeapAfter(0);
        EXPECT_FALSE(c.grow(a)) << c.name;
        failHeapAfter(kHeapNeverFails);
        EXPECT_EQ(a.data, storage) << c.name;
        EXPECT_EQ(a.count, 32u) << c.name;
        EXPECT_EQ(a.capacity, 32u) << c.name;
        for (uint32_t i = 0; i < 32; ++i)
            EXPECT_EQ(a.as<uint32_t>(i), i) << c.name;
        a.release();
    }

    GrowArray fresh;
    failHeapAfter(0);
    // Both fail with no memory: an initial count of 10 needs a block, and a string needs one for
    // its terminator.
    EXPECT_FALSE(fresh.init(4, 10));
    EXPECT_FALSE(fresh.initString());
    GrowArray source;
    failHeapAfter(kHeapNeverFails);
    // The source is built while the heap works, so only the copy meets the failure.
    source.init(4, 3);
    failHeapAfter(0);
    EXPECT_FALSE(fresh.copyFrom(source));
    failHeapAfter(kHeapNeverFails);
    // A failed copy leaves the target with no block and no elements.
    EXPECT_EQ(fresh.data, nullptr);
    EXPECT_EQ(fresh.count, 0u);
    source.release();

    // A size whose bytes pass 4 GiB is refused instead of wrapping to a small block.
    GrowArray wide;
    wide.init(16, 0);
    // 0x20000000 elements of 16 bytes is 2^33 bytes, which would wrap to 0 in 32 bits.
    EXPECT_FALSE(wide.reserve(0x20000000u));
    EXPECT_EQ(wide.data, nullptr);
}
