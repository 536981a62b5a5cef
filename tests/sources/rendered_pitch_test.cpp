// Whole renders through the engine: the pitch a held note really sounds at, found in its spectrum.
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

#include "params/parameters.h"
#include "source_fixtures.h"
#include "tests/support/song_render.h"
#include "tests/support/stream_builder.h"
#include "tests/support/triangle_instrument.h"

namespace {

// One instrument in slot 0 holding one note for the whole render, at tempo 125.
std::vector<uint8_t> oneNoteSong(uint32_t note, uint8_t (*valueOf)(uint32_t parameter))
{
    StreamBuilder b;
    b.instruments({0}, [&](uint32_t n, uint32_t) { return valueOf(n); });
    std::vector<std::vector<StreamEvent>> cells(1, std::vector<StreamEvent>(64, kStreamEmpty));
    cells[0][0] = StreamEvent{static_cast<uint8_t>(note + 1), 0, 255, 0, 0};
    b.header(1, 125, "pitch").u16(1).pattern(64, 1, 1, cells).u16(1).entry(0, 0, 1).u8(0);
    return b.bytes;
}

// The frequency of the strongest Hann-windowed spectral line between lo and hi hertz.
double strongestFrequency(const std::vector<double>& signal, double lo, double hi, double step)
{
    const std::vector<double> windowed = hannWindowed(signal);
    double best = lo;
    double bestPower = -1.0;
    for (double f = lo; f <= hi; f += step) {
        const double power = linePower(windowed, f);
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

} // namespace

TEST(RenderedPitch, NoteSixtyNineAtOctaveOneHalfSoundsAt440Hz)
{
    RenderRequest request;
    request.tick = 4242;
    request.blocks = blocksFor(1);
    const RenderedSong song = renderSong(oneNoteSong(69, triangleOscillator), request);
    ASSERT_TRUE(song.loaded);
    const std::vector<double> left = song.channel(0);
    ASSERT_GE(left.size(), 44100u);

    // Skip the first block's gain ramp, then look from a fifth below to an octave above.
    const std::vector<double> settled(left.begin() + 4410, left.end());
    double peak = 0.0;
    for (double v : settled)
        peak = std::fmax(peak, std::fabs(v));
    EXPECT_GT(peak, 1000.0);
    EXPECT_NEAR(strongestFrequency(settled, 290.0, 890.0, 0.5), 440.0, 0.5);
}

