// Growth, shrink and insertion rules of the one container.
#include "core/grow_array.h"

#include <cstdint>
#include <gtest/gtest.h>

TEST(GrowArray, CapacityDoublesFrom32AndResizeIsExact)
{
    GrowArray a;
    a.init(4, 0);
    for (uint32_t i = 0; i < 33; ++i) {
        a.append(&i);
        EXPECT_EQ(a.capacity, i < 32 ? 32u : 64u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data) % 16, 0u);
    }
    for (uint32_t i = 0; i < 33; ++i)
        EXPECT_EQ(a.as<uint32_t>(i), i);
    a.release();

    GrowArray b;
    b.init(4, 0);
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
    a.resize(10);
    for (uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(a.as<uint8_t>(i), i + 1);
    uint8_t* storage = a.data;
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
