// Bit and byte reads of the song stream, and reads past its end.
#include "song/song_stream.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {
// Gives each test, or each loop case, a stream opened over the given bytes, and releases the
// stream's byte array when the wrapper leaves scope.
struct OpenStream {
    SongStream stream;
    explicit OpenStream(const std::vector<uint8_t>& bytes)
    {
        // open takes a 32-bit byte count, so the vector size is narrowed here.
        stream.open(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    ~OpenStream() { stream.bytes.release(); }
};
}

TEST(SongStream, WholeValuesAreLittleEndianAndBitsComeLeastSignificantFirst)
{
    // The nine bytes are one byte, 0x1234 stored low byte first as 34 12, 0x12345678 as 78 56 34
    // 12, and two bytes left for the bit reads.
    OpenStream s({0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xA5, 0xC3});
    EXPECT_EQ(s.stream.readU8(), 0x01);
    EXPECT_EQ(s.stream.readU16(), 0x1234);
    EXPECT_EQ(s.stream.readU32(), 0x12345678u);
    const uint32_t bitsOfA5[] = {1, 0, 1, 0, 0, 1, 0, 1};
    // 0xA5 is 1010 0101, so reading from the least significant bit up gives 1, 0, 1, 0, 0, 1, 0,
    // 1.
    for (uint32_t bit : bitsOfA5)
        EXPECT_EQ(s.stream.readBit(), bit);
    // 0xC3 = 1100 0011: the low three bits first, then the high five.
    EXPECT_EQ(s.stream.readBits(3), 0x3u);
    // The high five bits of 0xC3 are 11000, which is 0x18.
    EXPECT_EQ(s.stream.readBits(5), 0x18u);
    // All nine bytes are consumed, including the two read bit by bit, so the position is 9.
    EXPECT_EQ(s.stream.readPosition, 9u);
    EXPECT_FALSE(s.stream.overrun);
}

TEST(SongStream, StringsKeepEveryByteAndEndWithOneZero)
{
    struct Case {
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> expected; // without the terminator
        uint32_t consumed;
    };
    // Each string starts with a 16-bit little-endian length. That many bytes are kept as they are,
    // zeros included, and one zero is appended, so consumed is 2 plus the length. Length 0 leaves
    // the 7 unread, and length 3 keeps 'a', 0, 'b' and leaves the 9.
    const Case cases[] = {
        {{0, 0, 7}, {}, 2},
        {{3, 0, 'a', 0, 'b', 9}, {'a', 0, 'b'}, 5},
        {{1, 0, 0xFF}, {0xFF}, 3},
    };
    for (const Case& c : cases) {
        OpenStream s(c.bytes);
        GrowArray text;
        s.stream.readString(text);
        // The count includes the appended terminator, so it is one more than the bytes taken from
        // the stream.
        ASSERT_EQ(text.count, c.expected.size() + 1);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(text.as<uint8_t>(static_cast<uint32_t>(i)), c.expected[i]);
        EXPECT_EQ(text.as<uint8_t>(text.count - 1), 0);
        EXPECT_EQ(s.stream.readPosition, c.consumed);
        text.release();
    }
}

TEST(SongStream, ReadingExactlyToTheEndIsNotAnOverrun)
{
    // Seven bytes are exactly one U8, one U16 and one U32.
    OpenStream s({1, 2, 3, 4, 5, 6, 7});
    s.stream.readU8();
    s.stream.readU16();
    s.stream.readU32();
    EXPECT_EQ(s.stream.readPosition, s.stream.bytes.count);
    EXPECT_EQ(s.stream.remaining(), 0u);
    // Landing on the last byte exactly does not set the flag; only asking for a byte beyond it
    // does.
    EXPECT_FALSE(s.stream.overrun);
}

TEST(SongStream, ReadsPastTheEndGiveZeroBitsAndRecordTheFirstMissingByte)
{
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t skip;      // bytes read before the probe
        uint32_t expected;  // readU32 at that point
        uint32_t missingAt;
    };
    // An empty stream gives 0 with the first byte missing at 0. Two bytes fill the low half,
    // giving 0xBBAA, with offset 2 missing. After skipping three of five bytes, 4 and 5 give
    // 0x0504 and offset 5 is the first missing byte.
    const Case cases[] = {
        {{}, 0, 0, 0},
        {{0xAA, 0xBB}, 0, 0xBBAA, 2},
        {{1, 2, 3, 4, 5}, 3, 0x0504, 5},
    };
    for (const Case& c : cases) {
        OpenStream s(c.bytes);
        for (uint32_t i = 0; i < c.skip; ++i)
            s.stream.readU8();
        EXPECT_EQ(s.stream.readU32(), c.expected);
        EXPECT_TRUE(s.stream.overrun);
        EXPECT_EQ(s.stream.overrunOffset, c.missingAt);
        // Later reads stay zero and keep the first offset.
        EXPECT_EQ(s.stream.readU16(), 0u);
        EXPECT_EQ(s.stream.overrunOffset, c.missingAt);
        // Reads past the end never move the position beyond the byte count.
        EXPECT_LE(s.stream.readPosition, s.stream.bytes.count);
    }
}

TEST(SongStream, StringLongerThanTheStreamStopsAtTheEnd)
{
    // The length 0xFFFF asks for far more than the two bytes left. The string keeps 'x' and 'y'
    // plus the terminator, and offset 4, the stream size, is recorded as the first byte missing.
    OpenStream s({0xFF, 0xFF, 'x', 'y'});
    GrowArray text;
    s.stream.readString(text);
    EXPECT_TRUE(s.stream.overrun);
    EXPECT_EQ(s.stream.overrunOffset, 4u);
    ASSERT_EQ(text.count, 3u);
    EXPECT_EQ(text.as<uint8_t>(0), 'x');
    EXPECT_EQ(text.as<uint8_t>(1), 'y');
    text.release();
}
