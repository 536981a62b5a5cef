// The device watch: a lost device noticed once, opened again once a second, the time without it.
#include "platform/device_watch.h"

#include "platform/audio_output.h"

#include <gtest/gtest.h>

namespace {
constexpr uint64_t kSecond = 1000000;

// A device that goes away and comes back when the test says so.
class FakeOutput final : public AudioOutput {
public:
    bool working = true;
    bool serverUp = true;
    int reopenAttempts = 0;

    bool open(uint32_t, uint32_t) override { return true; }
    void close() override {}
    void play() override {}
    void stop() override {}
    void clear() override {}
    void write(const void*, uint32_t) override {}
    bool hasEnoughQueued() override { return true; }
    uint32_t sampleRate() override { return 44100; }
    bool deviceWorking() override { return working; }
    bool reopenDevice() override
    {
        ++reopenAttempts;
        if (!serverUp)
            return false;
        working = true;
        return true;
    }
};

using Change = DeviceWatch::Change;
}

TEST(DeviceWatch, WorkingDeviceIsLeftAlone)
{
    FakeOutput output;
    DeviceWatch watch(output);
    for (uint64_t t = 0; t < 5 * kSecond; t += kSecond / 20)
        EXPECT_EQ(watch.check(t), Change::None);
    EXPECT_EQ(output.reopenAttempts, 0);
    EXPECT_FALSE(watch.lost());
    EXPECT_EQ(watch.lostMicros(5 * kSecond), 0u);
}

TEST(DeviceWatch, LostDeviceIsReportedOnceRetriedEverySecondAndBackWhenTheServerIs)
{
    FakeOutput output;
    DeviceWatch watch(output);
    const uint64_t loss = 10 * kSecond;
    output.working = false;
    output.serverUp = false;
    EXPECT_EQ(watch.check(loss), Change::Lost);
    EXPECT_TRUE(watch.lost());

    // Looked at twenty times a second for 3.5 s: a try at once, then one a second, and no second
    // report of the same loss.
    int changes = 0;
    for (uint64_t t = loss + kSecond / 20; t <= loss + 3 * kSecond + kSecond / 2; t += kSecond / 20)
        changes += watch.check(t) != Change::None ? 1 : 0;
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(output.reopenAttempts, 4);
    EXPECT_EQ(watch.lostMicros(loss + 3 * kSecond), 3 * kSecond);

    // The server is back: the next try (at loss + 4 s) finds it, not the looks before.
    output.serverUp = true;
    EXPECT_EQ(watch.check(loss + 3 * kSecond + 900000), Change::None);
    EXPECT_EQ(watch.check(loss + 4 * kSecond), Change::Back);
    EXPECT_EQ(output.reopenAttempts, 5);
    EXPECT_FALSE(watch.lost());
    EXPECT_EQ(watch.lastOutageMicros(), 4 * kSecond);
    EXPECT_EQ(watch.check(loss + 5 * kSecond), Change::None);
    EXPECT_EQ(output.reopenAttempts, 5);
}

TEST(DeviceWatch, DeviceBackAtTheFirstTryAndTimeWithoutItAddsUpOverOutages)
{
    FakeOutput output;
    DeviceWatch watch(output);
    // A server restarted before the loss is noticed: the device opens at the first try.
    output.working = false;
    EXPECT_EQ(watch.check(kSecond), Change::Lost);
    EXPECT_EQ(watch.check(kSecond + 50000), Change::Back);
    EXPECT_EQ(watch.lastOutageMicros(), 50000u);

    output.working = false;
    output.serverUp = false;
    EXPECT_EQ(watch.check(20 * kSecond), Change::Lost);
    EXPECT_EQ(watch.check(20 * kSecond), Change::None);
    output.serverUp = true;
    EXPECT_EQ(watch.check(22 * kSecond), Change::Back);
    EXPECT_EQ(watch.lastOutageMicros(), 2 * kSecond);
    EXPECT_EQ(watch.lostMicros(30 * kSecond), 2 * kSecond + 50000);
}
