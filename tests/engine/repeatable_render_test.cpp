// The song the programs carry renders the same samples for the same tick, run after run, however
// long the engine ran before playback started.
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

TEST(EmbeddedSongRender, BlocksBeforeTheStartChangeNoSample)
{
    // A player's thread renders while the song loads and waits for play; the page renders a few
    // dozen blocks before its button is pressed. The chorus of "chord stack" (slot 12) is first
    // heard at 0:49.5, so the render reaches 0:51.
    RenderRequest request{4242, blocksFor(51)};
    const RenderedSong plain = renderSong(kEmbeddedSong, kEmbeddedSongSize, request);
    ASSERT_TRUE(plain.loaded);
    for (uint32_t before : {1u, 58u, 1000u}) {
        request.blocksBeforeStart = before;
        const RenderedSong late = renderSong(kEmbeddedSong, kEmbeddedSongSize, request);
        ASSERT_EQ(late.pcm.size(), plain.pcm.size()) << before;
        size_t first = 0;
        while (first < plain.pcm.size() && late.pcm[first] == plain.pcm[first])
            ++first;
        EXPECT_EQ(first, plain.pcm.size()) << before << " blocks before the start: the first differing frame is "
                                           << first / 2 << ", at " << first / 2 / kSampleRate << " s";
    }
}
