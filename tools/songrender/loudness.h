// Loudness of rendered sound as streaming and compo mixing measure it: integrated loudness, loudness
// range and true peak (EBU R 128), measured by libebur128.
#pragma once

#include <cstdint>
#include <string>

struct Loudness {
    double integratedLufs = 0.0; // -inf for silence
    double rangeLu = 0.0;
    double truePeakDbtp = 0.0; // -inf for silence
};

// Where a master is held: its true peak at most -1 dBTP, its loudness near -14 LUFS.
constexpr double kTruePeakLimitDbtp = -1.0;
constexpr double kTargetLufs = -14.0;
// Further than this from the target counts as far off.
constexpr double kTargetToleranceLu = 4.0;

class LoudnessMeter {
public:
    LoudnessMeter() = default;
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;
    ~LoudnessMeter();

    // Stereo at the rate; false when the library had no memory.
    bool open(uint32_t rate);
    // Interleaved 16-bit stereo frames.
    bool add(const int16_t* pcm, uint32_t frames);
    Loudness result() const;

private:
    // The library's state, whose type is an unnamed struct that cannot be declared here.
    void* state_ = nullptr;
};

// "loudness -14.2 LUFS, range 5.1 LU, true peak -1.3 dBTP".
std::string describeLoudness(const Loudness& loudness);
// One line per warning (each ending in a newline), or nothing when the master is within the usual limits.
std::string loudnessWarnings(const Loudness& loudness);
