// The default output over SDL: a failed open, a working ring, and the device draining it.
#include "platform/audio_output.h"
#include "platform/platform.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
constexpr uint32_t kBlockBytes = 1536;

// No display, so the error box goes to stderr where the test can read it.
struct OutputFixture : ::testing::Test {
    void SetUp() override
    {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
    }
    void TearDown() override { unsetenv("SDL_AUDIODRIVER"); }

    static AudioOutput* openWithDriver(const char* driver, std::string& errors)
    {
        setenv("SDL_AUDIODRIVER", driver, 1);
        ::testing::internal::CaptureStderr();
        AudioOutput* output = createDefaultOutput();
        errors = ::testing::internal::GetCapturedStderr();
        return output;
    }
};
}

TEST_F(OutputFixture, DeviceThatCannotOpenReportsTheCauseAndAfterwardsWritesNothing)
{
    std::string errors;
    AudioOutput* output = openWithDriver("no-such-driver", errors);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(errors.rfind("Veltrane 3 - Error: Couldn't initialize sound: ", 0), 0u) << errors;
    EXPECT_NE(errors.find("no-such-driver"), std::string::npos) << "the cause from SDL is missing: " << errors;

    // The queue counts as filled, so the engine renders nothing; nothing here touches a buffer.
    EXPECT_TRUE(output->hasEnoughQueued());
    const std::vector<uint8_t> block(kBlockBytes, 1);
    output->write(block.data(), kBlockBytes);
    output->play();
    output->clear();
    output->stop();
    EXPECT_TRUE(output->hasEnoughQueued());
    EXPECT_EQ(output->sampleRate(), 0u);
    EXPECT_EQ(output->underrunCount(), 0u);
    delete output;
}

TEST_F(OutputFixture, RingOfTheDefaultDeviceFillsAfterFifteenBlocksAndDrainsWhilePlaying)
{
    std::string errors;
    AudioOutput* output = openWithDriver("dummy", errors);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(output->sampleRate(), 44100u);

    const std::vector<uint8_t> block(kBlockBytes, 0);
    int blocks = 0;
    while (!output->hasEnoughQueued() && blocks < 100) {
        output->write(block.data(), kBlockBytes);
        ++blocks;
    }
    EXPECT_EQ(blocks, 15);

    // Stopped, the device consumes nothing; playing, its cursor moves until the queue runs low.
    sleepMs(100);
    EXPECT_TRUE(output->hasEnoughQueued());
    output->play();
    bool drained = false;
    for (int waited = 0; waited < 5000 && !drained; waited += 5) {
        sleepMs(5);
        drained = !output->hasEnoughQueued();
    }
    EXPECT_TRUE(drained) << "the play position did not advance";
    output->stop();
    delete output;
}

TEST_F(OutputFixture, OpenOfAnEmptyBufferFailsInsteadOfDividingByZero)
{
    std::string errors;
    AudioOutput* output = openWithDriver("dummy", errors);
    ASSERT_NE(output, nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(output->open(0, 44100));
    errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.rfind("Veltrane 3 - Error: Couldn't open the sound device: ", 0), 0u) << errors;
    EXPECT_TRUE(output->hasEnoughQueued());
    const std::vector<uint8_t> block(kBlockBytes, 1);
    output->write(block.data(), kBlockBytes);

    // A later good open brings the device back.
    EXPECT_TRUE(output->open(512, 44100));
    EXPECT_FALSE(output->hasEnoughQueued());
    delete output;
}
