// The song the programs carry renders the same samples for the same tick, run after run.
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

#include "song/embedded_song.h"
#include "tests/support/song_render.h"

TEST(EmbeddedSongRender, SameTickRendersTheSameSamples)
{
    const uint32_t blocks = 3 * kSampleRate / kBlockFrames;
    const RenderRequest request{4242, blocks};
    const RenderedSong first = renderSong(kEmbeddedSong, kEmbeddedSongSize, request);
    ASSERT_EQ(first.pcm.size(), size_t(blocks) * 2 * kBlockFrames);
    EXPECT_EQ(first.pcm, renderSong(kEmbeddedSong, kEmbeddedSongSize, request).pcm);
}
