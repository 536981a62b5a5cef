// The render pool: the instruments of a block on several threads give the bytes of one thread.
#include <gtest/gtest.h>

#include "engine/offline_render.h"
#include "song/embedded_song.h"
#include "tests/support/song_render.h"

namespace {

// The embedded song's first seconds, where many instruments play at once, with the threads changed
// between blocks when asked: started, stopped and started again with another count.
std::vector<int16_t> render(const std::vector<uint32_t>& threadsPerStretch, uint32_t blocksPerStretch)
{
    pinTickCount(3);
    std::vector<int16_t> pcm;
    OfflineRender job{};
    EXPECT_TRUE(job.load(kEmbeddedSong, kEmbeddedSongSize).ok);
    job.output.handler = collectPcm;
    job.output.context = &pcm;
    job.start();
    for (uint32_t threads : threadsPerStretch) {
        EXPECT_TRUE(job.useThreads(threads)) << threads;
        job.renderBlocks(blocksPerStretch);
    }
    job.close();
    unpinTickCount();
    return pcm;
}

} // namespace

TEST(RenderPool, AnyNumberOfThreadsGivesTheBytesOfOne)
{
    const uint32_t blocks = blocksFor(2);
    const std::vector<int16_t> one = render({1}, blocks);
    ASSERT_EQ(one.size(), size_t(blocks) * 2 * kBlockFrames);
    for (uint32_t threads : {2u, 3u, 8u})
        EXPECT_EQ(render({threads}, blocks), one) << threads << " threads";
    // Pools ended and begun between blocks, as a caller may change its mind.
    EXPECT_EQ(render({2, 1, 3, 2}, blocks / 4), std::vector<int16_t>(one.begin(), one.begin() + (blocks / 4) * 4 * 2 * kBlockFrames));
}

TEST(RenderPool, OneThreadStartsNoPool)
{
    OfflineRender job{};
    ASSERT_TRUE(job.load(kEmbeddedSong, kEmbeddedSongSize).ok);
    EXPECT_TRUE(job.useThreads(1));
    EXPECT_EQ(job.pool, nullptr);
    EXPECT_EQ(job.synth.instrumentPass, nullptr);
    EXPECT_TRUE(job.useThreads(2));
    EXPECT_NE(job.pool, nullptr);
    EXPECT_NE(job.synth.instrumentPass, nullptr);
    EXPECT_TRUE(job.useThreads(1));
    EXPECT_EQ(job.synth.instrumentPass, nullptr);
    job.close();
}
