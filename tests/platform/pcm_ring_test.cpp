// The output ring: wrapped writes and reads, the queue measure, underruns.
#include "platform/pcm_ring.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {
// The value is 44100 Hz × 4 bytes per frame × 512 / 1000 = 90316.8, rounded down; ringBufferBytes
// must produce the same figure.
constexpr uint32_t kRingBytes = 90316; // 512 ms of 16-bit stereo at 44100 Hz
constexpr uint32_t kBlockBytes = 1536;

// Each test gets a freshly allocated ring of kRingBytes that is released afterwards, so offsets
// and contents never carry over between tests. The tests expect bytes that were never written to
// read as zero.
struct RingFixture : ::testing::Test {
    PcmRing ring;
    void SetUp() override { ASSERT_TRUE(ring.allocate(kRingBytes)); }
    void TearDown() override { ring.release(); }

    // Fills n bytes with a step of 7 from first, so a wrapped or shifted copy shows up as a
    // mismatch.
    static std::vector<uint8_t> pattern(uint32_t n, uint8_t first)
    {
        std::vector<uint8_t> bytes(n);
        for (uint32_t i = 0; i < n; ++i)
            bytes[i] = static_cast<uint8_t>(first + i * 7);
        return bytes;
    }
};
}

TEST(RingArithmetic, BufferSizeAndThresholdOfTheDefaultRing)
{
    EXPECT_EQ(ringBufferBytes(512, 44100), 90316u);
    // The eighth of the ring is the queue threshold: 90316 / 8 = 11289.5, rounded down to 11289.
    EXPECT_EQ(ringBufferBytes(512, 44100) / 8, 11289u);
    EXPECT_EQ(ringBufferBytes(1000, 48000), 192000u);
    // A zero duration gives a zero-sized ring, which allocate then refuses.
    EXPECT_EQ(ringBufferBytes(0, 44100), 0u);
}

TEST(RingArithmetic, QueuedBytesGoForwardAroundTheRing)
{
    struct Case {
        uint32_t writeOffset;
        uint32_t playCursor;
        uint32_t queued;
        bool enough;
    };
    // Queued bytes are measured forward from the play cursor to the write offset, modulo the ring.
    // For example, {820, 79500} gives 90316 − 79500 + 820 = 11636, which reaches the threshold of
    // 11289, while 11288 falls one byte short.
    const Case cases[] = {
        {0, 0, 0, false},
        {12288, 0, 12288, true},
        {10752, 0, 10752, false},
        {11289, 0, 11289, true},
        {11288, 0, 11288, false},
        {820, 89600, 1536, false},
        {820, 80000, 11136, false},
        {820, 79500, 11636, true},
        // The play cursor overtook the writer: the queue looks almost full.
        {1000, 1004, kRingBytes - 4, true},
        {40000, 52000, kRingBytes - 12000, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ringQueuedBytes(c.writeOffset, c.playCursor, kRingBytes), c.queued)
            << c.writeOffset << " after " << c.playCursor;
        EXPECT_EQ(ringHasEnoughQueued(c.writeOffset, c.playCursor, kRingBytes), c.enough)
            << c.writeOffset << " after " << c.playCursor;
    }
}

TEST_F(RingFixture, BlockWrittenAcrossTheEndWrapsToTheStart)
{
    const std::vector<uint8_t> block = pattern(kBlockBytes, 3);
    // Only 90316 − 89600 = 716 bytes fit before the end, so the remaining 820 go to the start, and
    // the offset ends at 89600 + 1536 − 90316 = 820.
    ring.writeOffset = 89600;
    ring.write(block.data(), kBlockBytes);
    EXPECT_EQ(ring.writeOffset.load(), 820u);
    EXPECT_EQ(std::memcmp(ring.bytes + 89600, block.data(), 716), 0);
    EXPECT_EQ(std::memcmp(ring.bytes, block.data() + 716, 820), 0);
    // The bytes just past each end of the copy stay untouched, so the write spilled over neither
    // side.
    EXPECT_EQ(ring.bytes[820], 0);
    EXPECT_EQ(ring.bytes[89599], 0);
}

TEST_F(RingFixture, FifteenBlocksFromAnEmptyQueueReachTheThreshold)
{
    const std::vector<uint8_t> block(kBlockBytes, 0);
    uint32_t written = 0;
    while (!ring.hasEnoughQueued()) {
        ring.write(block.data(), kBlockBytes);
        ++written;
        ASSERT_LT(written, 100u);
    }
    // Eight blocks (12288 bytes) would already satisfy ringHasEnoughQueued, yet the member check
    // wants fifteen. Its stopping point therefore lies above 14 × 1536 = 21504 and at or below
    // 23040.
    EXPECT_EQ(written, 15u);
    EXPECT_EQ(ring.queued(), 23040u);
}

TEST_F(RingFixture, ReadFollowsTheWritesAcrossTheEnd)
{
    const std::vector<uint8_t> block = pattern(kBlockBytes, 11);
    ring.writeOffset = 89600;
    ring.playCursor = 89600;
    // The cursor starts level with the writer, so the queue holds exactly this one wrapped block.
    ring.write(block.data(), kBlockBytes);
    std::vector<uint8_t> heard(kBlockBytes, 0xEE);
    ring.read(heard.data(), kBlockBytes);
    EXPECT_EQ(heard, block);
    // The read wraps the same way the write did, leaving the cursor at 820 and the queue empty
    // without any shortfall.
    EXPECT_EQ(ring.playCursor.load(), 820u);
    EXPECT_EQ(ring.queued(), 0u);
    EXPECT_EQ(ring.underruns.load(), 0u);
}

TEST_F(RingFixture, UnderrunPlaysSilenceAndLeavesTheQueueEmpty)
{
    const std::vector<uint8_t> block = pattern(kBlockBytes, 1);
    std::vector<uint8_t> heard(4096, 0xEE);
    // Sound has been flowing: one block written and played in full.
    ring.write(block.data(), kBlockBytes);
    ring.read(heard.data(), kBlockBytes);
    ASSERT_EQ(ring.underruns.load(), 0u);
    // Old sound fills the rest of the ring, as it does after a pass around it.
    std::memset(ring.bytes + kBlockBytes, 0x55, kRingBytes - kBlockBytes);
    ring.write(block.data(), kBlockBytes);

    // Only 1536 of the 4096 requested bytes are queued, so the other 2560 must come out as
    // silence.
    ring.read(heard.data(), 4096);
    EXPECT_EQ(std::memcmp(heard.data(), block.data(), kBlockBytes), 0);
    for (uint32_t i = kBlockBytes; i < 4096; ++i)
        ASSERT_EQ(heard[i], 0) << "byte " << i << " should be silence, not old ring content";
    EXPECT_EQ(ring.underruns.load(), 1u);
    // The cursor waits at the write offset, so the writer sees an empty queue and refills it at once.
    EXPECT_EQ(ring.playCursor.load(), ring.writeOffset.load());
    EXPECT_FALSE(ring.hasEnoughQueued());

    ring.read(heard.data(), 4096);
    EXPECT_EQ(ring.underruns.load(), 2u);
    // A second read on an empty queue counts again because sound had been flowing, while the
    // cursor stays at the write offset of 3072.
    EXPECT_EQ(ring.playCursor.load(), 2 * kBlockBytes);
}

TEST_F(RingFixture, EmptyQueueBeforeTheFirstDataIsNoUnderrun)
{
    std::vector<uint8_t> heard(4096, 0xEE);
    // With nothing ever written, an empty queue yields silence and neither counts a shortfall nor
    // moves the cursor.
    ring.read(heard.data(), 4096);
    EXPECT_EQ(heard, std::vector<uint8_t>(4096, 0));
    EXPECT_EQ(ring.underruns.load(), 0u);
    EXPECT_EQ(ring.playCursor.load(), 0u);

    const std::vector<uint8_t> block = pattern(kBlockBytes, 9);
    ring.write(block.data(), kBlockBytes);
    ring.read(heard.data(), 1024);
    EXPECT_EQ(ring.underruns.load(), 0u);
    // Only 512 bytes remain for this 1024-byte read, which counts as the first underrun.
    ring.read(heard.data(), 1024);
    EXPECT_EQ(ring.underruns.load(), 1u);

    // A restart (the device starting to play again) forgets that sound was flowing.
    ring.restart();
    EXPECT_EQ(ring.playCursor.load(), 0u);
    ring.writeOffset = 0;
    // After restart the empty queue is treated as not yet started, so the count stays at 1.
    ring.read(heard.data(), 1024);
    EXPECT_EQ(ring.underruns.load(), 1u);
}

TEST_F(RingFixture, WriteLargerThanTheRingKeepsItsLastBytesInPlace)
{
    const uint32_t n = kRingBytes + 1000;
    const std::vector<uint8_t> data = pattern(n, 5);
    ring.writeOffset = 500;
    ring.write(data.data(), n);
    // 500 + 91316 = 91816, which taken modulo 90316 leaves 1500.
    EXPECT_EQ(ring.writeOffset.load(), 1500u);
    // Byte i of the data belongs at (500 + i) modulo the ring; the last kRingBytes of them survive.
    for (uint32_t i = n - kRingBytes; i < n; ++i)
        ASSERT_EQ(ring.bytes[(500 + i) % kRingBytes], data[i]) << "data byte " << i;
}

TEST(PcmRingWithoutBytes, StaysHarmless)
{
    PcmRing ring;
    // A zero-sized allocation is refused, and the later calls must still run on the empty ring
    // while read still returns zeros.
    EXPECT_FALSE(ring.allocate(0));
    const uint8_t block[16] = {1, 2, 3};
    ring.write(block, sizeof block);
    ring.clear();
    uint8_t heard[16];
    std::memset(heard, 0xEE, sizeof heard);
    ring.read(heard, sizeof heard);
    for (uint8_t b : heard)
        EXPECT_EQ(b, 0);
}
