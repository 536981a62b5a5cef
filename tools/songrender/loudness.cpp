// Loudness of rendered sound through libebur128.
#include "tools/songrender/loudness.h"

#include <ebur128.h>

#include <cmath>
#include <cstdio>

namespace {
// The header keeps the state as void* because it cannot name the library's type; this cast
// restores it.
ebur128_state* library(void* state) { return static_cast<ebur128_state*>(state); }
}

LoudnessMeter::~LoudnessMeter()
{
    // Destroys only a state that open created. The library nulls the local copy it is given, not
    // state_.
    if (state_ != nullptr) {
        ebur128_state* state = library(state_);
        ebur128_destroy(&state);
    }
}

bool LoudnessMeter::open(uint32_t rate)
{
    // The histogram keeps the memory fixed however long the song, at 0.1 LU steps' worth of precision
    // to spare (its bins are 0.01 LU).
    state_ = ebur128_init(2, rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
    // False when ebur128_init gave no state; add and result need a successful open first.
    return state_ != nullptr;
}

// Expects interleaved stereo, matching the two channels given to ebur128_init.
bool LoudnessMeter::add(const int16_t* pcm, uint32_t frames)
{
    return ebur128_add_frames_short(library(state_), pcm, frames) == EBUR128_SUCCESS;
}

Loudness LoudnessMeter::result() const
{
    Loudness out;
    double value = 0.0;
    // A failed query counts as silence for the integrated loudness (-inf) and as no spread for the
    // range (0).
    out.integratedLufs = ebur128_loudness_global(library(state_), &value) == EBUR128_SUCCESS ? value : -INFINITY;
    out.rangeLu = ebur128_loudness_range(library(state_), &value) == EBUR128_SUCCESS ? value : 0.0;
    double peak = 0.0;
    // The true peak is the larger linear peak of the two channels; a channel whose query fails is
    // ignored.
    for (unsigned channel = 0; channel < 2; ++channel) {
        if (ebur128_true_peak(library(state_), channel, &value) == EBUR128_SUCCESS && value > peak)
            peak = value;
    }
    // Converts the linear peak to dBTP: a peak of 0.5 gives about -6.0, and no positive peak gives
    // -inf.
    out.truePeakDbtp = peak > 0.0 ? 20.0 * std::log10(peak) : -INFINITY;
    return out;
}

std::string describeLoudness(const Loudness& loudness)
{
    char line[160];
    std::snprintf(line, sizeof line, "loudness %.1f LUFS, range %.1f LU, true peak %.1f dBTP", loudness.integratedLufs,
        loudness.rangeLu, loudness.truePeakDbtp);
    return line;
}

std::string loudnessWarnings(const Loudness& loudness)
{
    std::string out;
    char line[200];
    // Warns only when the peak is strictly above the limit, so exactly -1.0 dBTP passes.
    if (loudness.truePeakDbtp > kTruePeakLimitDbtp) {
        std::snprintf(line, sizeof line,
            "warning: true peak %.1f dBTP passes %.0f dBTP: a lossy encoder or a player's resampler may clip it\n",
            loudness.truePeakDbtp, kTruePeakLimitDbtp);
        out += line;
    }
    // Written as a negated test so that silence warns too: for -inf, fabs(-inf + 14) is inf, which
    // fails <= 4. A measure of -18.5 is 4.5 off and warns; -10.0 is exactly 4 off and does not.
    if (!(std::fabs(loudness.integratedLufs - kTargetLufs) <= kTargetToleranceLu)) {
        std::snprintf(line, sizeof line,
            "warning: loudness %.1f LUFS is far from the usual %.0f LUFS of streaming and compo mixing\n",
            loudness.integratedLufs, kTargetLufs);
        out += line;
    }
    return out;
}
