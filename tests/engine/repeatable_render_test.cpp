// The song the programs carry renders the same samples for the same tick, run after run.
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

#include "engine/offline_render.h"
#include "platform/platform.h"
#include "song/embedded_song.h"

namespace {
void collect(void* context, const int16_t* pcm, uint32_t frames)
{
    auto* out = static_cast<std::vector<int16_t>*>(context);
    out->insert(out->end(), pcm, pcm + 2 * frames);
}

std::vector<int16_t> renderEmbedded(uint32_t tick, uint32_t blocks)
{
    pinTickCount(tick);
    std::vector<int16_t> samples;
    OfflineRender job{};
    EXPECT_TRUE(job.load(kEmbeddedSong, kEmbeddedSongSize).ok);
    job.output.handler = collect;
    job.output.context = &samples;
    job.start();
    job.renderBlocks(blocks);
    job.close();
    unpinTickCount();
    return samples;
}
}

TEST(EmbeddedSongRender, SameTickRendersTheSameSamples)
{
    const uint32_t blocks = 3 * kSampleRate / kBlockFrames;
    const std::vector<int16_t> first = renderEmbedded(4242, blocks);
    ASSERT_EQ(first.size(), size_t(blocks) * 2 * kBlockFrames);
    EXPECT_EQ(first, renderEmbedded(4242, blocks));
}
