// Whole renders through songrender: the pitch a held note really sounds at, found in its spectrum.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "instrument/parameters.h"
#include "source_fixtures.h"
#include "tests/song/stream_builder.h"

#ifdef SONGRENDER_PATH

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

// A centred triangle oscillator at full volume, octave multiplier 1, no pad, noise or effects.
uint8_t triangleOscillator(uint32_t n)
{
    switch (n) {
    case Param::WavePoint1Spacing:
    case Param::WavePoint1Curve:
    case Param::WaveEndCurve:
    case Param::OscPan:
    case Param::OscOctave:
    case Param::VoiceGain:
        return 50;
    case Param::WavePoint1Level:
    case Param::OscVolume:
        return 100;
    default:
        return 0;
    }
}

// Left channel of a 16-bit stereo WAV file, as read from its data chunk.
std::vector<double> leftChannel(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> left;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "data") == 0) {
            for (size_t i = at + 8; i + 4 <= at + 8 + size && i + 4 <= bytes.size(); i += 4) {
                int16_t sample = 0;
                std::memcpy(&sample, bytes.data() + i, 2);
                left.push_back(sample);
            }
            break;
        }
        at += 8 + size + (size & 1u);
    }
    return left;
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
    char pattern[] = "/tmp/rendered_pitch.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    {
        const std::vector<uint8_t> song = oneNoteSong(69, triangleOscillator);
        std::ofstream out(dir + "/note.song", std::ios::binary);
        out.write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
    }
    const std::string command = std::string("'" SONGRENDER_PATH "' --song '") + dir + "/note.song' --tick 4242 --seconds 1 --out '" +
        dir + "/note.wav' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    std::vector<double> left = leftChannel(dir + "/note.wav");
    std::system(("rm -rf '" + dir + "'").c_str());
    ASSERT_GE(left.size(), 44100u);

    // Skip the first block's gain ramp, then look from a fifth below to an octave above.
    const std::vector<double> settled(left.begin() + 4410, left.end());
    double peak = 0.0;
    for (double v : settled)
        peak = std::fmax(peak, std::fabs(v));
    EXPECT_GT(peak, 1000.0);
    EXPECT_NEAR(strongestFrequency(settled, 290.0, 890.0, 0.5), 440.0, 0.5);
}

#endif
