// A small song that runs every filter stage, the noise pair and all five effects through songrender.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "instrument/parameters.h"
#include "tests/song/stream_builder.h"

#ifdef SONGRENDER_PATH

namespace {

// Stored parameter bytes of the two instruments; every index not listed is 0.
struct Setting {
    uint32_t index;
    uint8_t stored;
};

const std::vector<Setting> kFilteredLead = {
    {Param::WavePointCount, 0}, {Param::WavePoint1Spacing, 50}, {Param::WavePoint1Level, 100},
    {Param::WavePoint1Curve, 50}, {Param::WaveEndCurve, 50}, {Param::OscVolume, 60}, {Param::OscPan, 50},
    {Param::VoiceCount, 100}, {Param::OscOctave, 50}, {Param::NoiseLevel, 30}, {Param::NoiseFilterCenter, 50},
    {Param::NoiseFilterWidth, 20}, {Param::LowPassOn, 100}, {Param::LowPassCutoff, 60},
    {Param::LowPassResonance, 50}, {Param::HighPassOn, 100}, {Param::HighPassCutoff, 10},
    {Param::HighPassResonance, 20}, {Param::BandPassOn, 100}, {Param::BandPassCenter, 40},
    {Param::BandPassWidth, 80}, {Param::Env1Attack, 5}, {Param::Env1Decay, 30}, {Param::Env1Sustain, 60},
    {Param::Env1Release, 20}, {Param::Env1Curve, 50}, {Param::Lfo1Rate, 30}, {Param::Lfo1Depth, 50},
    // Envelope 1 sweeps the low-pass cutoff; LFO 1 moves the band-pass centre.
    {Param::ModSlot0Source, 33}, {Param::ModSlot0Amount, 55}, {Param::ModSlot0Target, 64},
    {Param::ModSlot1Source, 11}, {Param::ModSlot1Amount, 55}, {Param::ModSlot1Target, 80},
    {Param::EffectSlot0Type, 10}, {Param::EffectSlot1Type, 70}, {Param::EffectSlot2Type, 50},
    {Param::DistortionAmount, 30}, {Param::EqLowGain, 70}, {Param::EqMidGain, 40}, {Param::EqHighGain, 60},
    {Param::ReverbRoomSize, 60}, {Param::ReverbDamping, 30}, {Param::ReverbMix, 30}, {Param::ReverbWidth, 80},
    {Param::VoiceGain, 50},
};

const std::vector<Setting> kEchoedBass = {
    {Param::WavePointCount, 0}, {Param::WavePoint1Spacing, 30}, {Param::WavePoint1Level, 80},
    {Param::WavePoint1Curve, 100}, {Param::WaveEndCurve, 50}, {Param::OscVolume, 70}, {Param::OscPan, 40},
    {Param::VoiceCount, 100}, {Param::OscOctave, 50}, {Param::LowPassOn, 100}, {Param::LowPassCutoff, 35},
    {Param::LowPassResonance, 90}, {Param::EffectSlot0Type, 30}, {Param::EffectSlot1Type, 45},
    {Param::EffectSlot2Type, 20}, {Param::ChorusRate, 40}, {Param::ChorusDepth, 50}, {Param::ChorusWet, 50},
    {Param::DelayTimeLeft, 25}, {Param::DelayTimeRight, 37}, {Param::DelayFeedback, 40}, {Param::VoiceGain, 50},
};

std::vector<uint8_t> songStream(const std::vector<Setting>& lead, const std::vector<Setting>& bass)
{
    uint8_t values[2][kParameterCount] = {};
    for (const Setting& s : lead)
        values[0][s.index] = s.stored;
    for (const Setting& s : bass)
        values[1][s.index] = s.stored;
    auto note = [](uint8_t n, uint8_t instrument) { return StreamEvent{n, instrument, 100, 0, 0}; };
    const StreamEvent off{kNoteOff, 0, 255, 0, 0};
    std::vector<std::vector<StreamEvent>> cells(2, std::vector<StreamEvent>(16, kStreamEmpty));
    cells[0][0] = note(61, 0);
    cells[0][4] = off;
    cells[0][6] = note(65, 0);
    cells[0][10] = note(68, 0);
    cells[0][14] = off;
    cells[1][0] = note(37, 1);
    cells[1][8] = note(44, 1);
    cells[1][12] = StreamEvent{kNoteOff, 1, 255, 0, 0};
    StreamBuilder b;
    b.instruments({0, 1}, [&values](uint32_t n, uint32_t slot) { return values[slot][n]; });
    b.header(1, 125, "fx").u16(1).pattern(16, 2, 1, cells).u16(1).entry(0, 0, 1).u8(0);
    return b.bytes;
}

std::vector<Setting> with(std::vector<Setting> settings, uint32_t index, uint8_t stored)
{
    for (Setting& s : settings) {
        if (s.index == index) {
            s.stored = stored;
            return settings;
        }
    }
    settings.push_back({index, stored});
    return settings;
}

uint64_t fnv1a(const std::string& bytes)
{
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

struct RenderDir : ::testing::Test {
    std::string dir;

    void SetUp() override
    {
        char pattern[] = "/tmp/fx_render_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // The WAV bytes of a three-second render with a pinned tick, or empty when songrender failed.
    std::string render(const std::vector<uint8_t>& stream, const std::string& name) const
    {
        const std::string song = dir + "/" + name + ".song", wav = dir + "/" + name + ".wav";
        std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), stream.size());
        const std::string command = std::string("'" SONGRENDER_PATH "' --song '") + song + "' --tick 4242 --seconds 3 --out '"
            + wav + "' >/dev/null 2>&1 </dev/null";
        if (std::system(command.c_str()) != 0)
            return {};
        std::ifstream in(wav, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

} // namespace

TEST_F(RenderDir, EveryFilterAndEffectShapesTheRenderAndTheRenderIsFixed)
{
    const std::string full = render(songStream(kFilteredLead, kEchoedBass), "full");
    ASSERT_EQ(full.size(), 44u + 345u * 1536u) << "three seconds round up to 345 blocks";
    bool sound = false;
    for (size_t i = 44; i < full.size() && !sound; ++i)
        sound = full[i] != 0;
    ASSERT_TRUE(sound) << "the song must be audible";

    // Each stage, switched off or emptied on its own, must change the output.
    struct Variant {
        const char* name;
        std::vector<Setting> lead, bass;
    };
    const Variant variants[] = {
        {"no low-pass", with(kFilteredLead, Param::LowPassOn, 50), kEchoedBass},
        {"no high-pass", with(kFilteredLead, Param::HighPassOn, 50), kEchoedBass},
        {"no band-pass", with(kFilteredLead, Param::BandPassOn, 50), kEchoedBass},
        {"no noise pair", with(kFilteredLead, Param::NoiseFilterWidth, 100), kEchoedBass},
        {"no ladder on the bass", kFilteredLead, with(kEchoedBass, Param::LowPassOn, 0)},
        {"no distortion", with(kFilteredLead, Param::EffectSlot0Type, 0), kEchoedBass},
        {"no equalizer", with(kFilteredLead, Param::EffectSlot1Type, 0), kEchoedBass},
        {"no reverb", with(kFilteredLead, Param::EffectSlot2Type, 0), kEchoedBass},
        {"no chorus", kFilteredLead, with(kEchoedBass, Param::EffectSlot0Type, 0)},
        {"no delay", kFilteredLead, with(kEchoedBass, Param::EffectSlot2Type, 0)},
    };
    int index = 0;
    for (const Variant& v : variants) {
        const std::string other = render(songStream(v.lead, v.bass), "variant" + std::to_string(index++));
        ASSERT_EQ(other.size(), full.size()) << v.name;
        EXPECT_NE(other, full) << v.name << " made no difference";
    }

    // A change anywhere in the filters, the effects or what feeds them moves this number.
    EXPECT_EQ(fnv1a(full), 0x12fd5cb7d6399e73ull) << std::hex << "checksum 0x" << fnv1a(full);
}

#endif
