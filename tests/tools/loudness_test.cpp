// Loudness measured on the EBU's test signals, whose readings are defined, and through songrender.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tools/songrender/loudness.h"
#include "tools/songrender/songrender_cli.h"

namespace {

constexpr uint32_t kRate = 44100;

// A 1 kHz sine in both channels at a peak of the given dBFS, for the seconds.
std::vector<int16_t> sine(double dbfs, double seconds, double phaseFrom = 0.0)
{
    const double amplitude = 32768.0 * std::pow(10.0, dbfs / 20.0);
    const auto frames = static_cast<size_t>(seconds * kRate);
    std::vector<int16_t> pcm(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        const double v = std::round(amplitude * std::sin(2.0 * M_PI * 1000.0 * (phaseFrom + double(i) / kRate)));
        pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, v)));
    }
    return pcm;
}

Loudness measure(const std::vector<std::vector<int16_t>>& parts)
{
    LoudnessMeter meter;
    EXPECT_TRUE(meter.open(kRate));
    for (const auto& pcm : parts) EXPECT_TRUE(meter.add(pcm.data(), static_cast<uint32_t>(pcm.size() / 2)));
    return meter.result();
}

// EBU Tech 3341 cases 1 and 2: a stereo 1 kHz sine at -23 (and -33) dBFS reads -23.0 (-33.0) LUFS
// within 0.1 LU; its true peak is its sample peak within the 0.2 dB the test signals allow.
TEST(Loudness, EbuSinesReadTheirDefinedLevel)
{
    for (double level : {-23.0, -33.0, -14.0}) {
        const Loudness l = measure({sine(level, 20.0)});
        EXPECT_NEAR(l.integratedLufs, level, 0.1) << level;
        EXPECT_NEAR(l.truePeakDbtp, level, 0.2) << level;
        EXPECT_NEAR(l.rangeLu, 0.0, 0.1) << level;
    }
}

// EBU Tech 3342 case 1: 20 s at -20 dBFS then 20 s at -30 dBFS has a loudness range of 10 LU (within 1).
TEST(Loudness, EbuStepReadsItsRange)
{
    const Loudness l = measure({sine(-20.0, 20.0), sine(-30.0, 20.0)});
    EXPECT_NEAR(l.rangeLu, 10.0, 1.0);
}

TEST(Loudness, WarnsPastTheTruePeakLimitAndFarFromTheTarget)
{
    struct Case {
        Loudness loudness;
        std::string warnings;
    };
    const Case cases[] = {
        {{-14.0, 6.0, -1.0}, ""},
        {{-10.1, 6.0, -3.0}, ""},
        {{-14.0, 6.0, -0.9},
         "warning: true peak -0.9 dBTP passes -1 dBTP: a lossy encoder or a player's resampler may clip it\n"},
        {{-18.5, 6.0, -3.0}, "warning: loudness -18.5 LUFS is far from the usual -14 LUFS of streaming and compo mixing\n"},
        {{-INFINITY, 0.0, -INFINITY},
         "warning: loudness -inf LUFS is far from the usual -14 LUFS of streaming and compo mixing\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(loudnessWarnings(c.loudness), c.warnings) << describeLoudness(c.loudness);
}

TEST(Loudness, SongrenderPrintsItAfterThePeak)
{
    std::string out, err;
    ASSERT_EQ(runSongrender({"--tick", "1", "--seconds", "4", "--threads", "1", "--print-stats"}, out, err), 0) << err;
    const size_t line = out.find("\nloudness ");
    ASSERT_NE(line, std::string::npos) << out;
    EXPECT_EQ(out.rfind("peak ", 0), 0u) << out;
    EXPECT_NE(out.find(" LUFS, range ", line), std::string::npos) << out;
    EXPECT_NE(out.find(" dBTP\n", line), std::string::npos) << out;
}

} // namespace
