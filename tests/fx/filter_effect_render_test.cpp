// A small song that runs every filter stage, the noise pair and all five effects through the engine.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "params/parameters.h"
#include "tests/support/song_render.h"
#include "tests/support/stream_builder.h"

namespace {

// Stored parameter bytes of the two instruments; every index not listed is 0.
struct Setting {
    // An index into a parameter block, taken from the Param names. It must be below
    // kParameterCount, since it indexes the stream's value arrays.
    uint32_t index;
    uint8_t stored;
};

// The lead uses all three filter switches, the noise pair and three effect slots. The bass carries
// the other two effects, so between them the two instruments cover every unit the cases switch.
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

// Builds a one-pattern song over 16 rows: channel 0 plays instrument 0 (three notes, two
// note-offs) and channel 1 plays instrument 1 (two notes, one note-off).
std::vector<uint8_t> songStream(const std::vector<Setting>& lead, const std::vector<Setting>& bass)
{
    // The arrays start at zero, so every parameter a setting list leaves out goes into the stream
    // as 0. A later entry for the same index overwrites an earlier one.
    uint8_t values[2][kParameterCount] = {};
    for (const Setting& s : lead)
        values[0][s.index] = s.stored;
    for (const Setting& s : bass)
        values[1][s.index] = s.stored;
    auto note = [](uint8_t n, uint8_t instrument) { return StreamEvent{n, instrument, 100, 0, 0}; };
    const StreamEvent off{kNoteOff, 0, 255, 0, 0};
    // Indexed as cells[channel][row]; rows left as kStreamEmpty carry no event.
    std::vector<std::vector<StreamEvent>> cells(2, std::vector<StreamEvent>(16, kStreamEmpty));
    cells[0][0] = note(61, 0);
    cells[0][4] = off;
    cells[0][6] = note(65, 0);
    cells[0][10] = note(68, 0);
    cells[0][14] = off;
    cells[1][0] = note(37, 1);
    cells[1][8] = note(44, 1);
    // The bass note-off names instrument 1, where the lead's off event names 0.
    cells[1][12] = StreamEvent{kNoteOff, 1, 255, 0, 0};
    StreamBuilder b;
    // The callback hands the builder the stored byte of parameter n for instrument slot 0 or 1.
    b.instruments({0, 1}, [&values](uint32_t n, uint32_t slot) { return values[slot][n]; });
    // Each chained call appends to b.bytes in turn, so the order of these calls is the order of
    // the stream.
    b.header(1, 125, "fx").u16(1).pattern(16, 2, 1, cells).u16(1).entry(0, 0, 1).u8(0);
    return b.bytes;
}

// The list is taken by value, so the caller's list is untouched. Only the first entry with the
// index changes, and an entry is added only when there is none, so no duplicate is ever created.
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

// Every stage off: oscillators, noise, envelopes and LFO modulation only.
std::vector<Setting> dry(std::vector<Setting> settings)
{
    // Zeroing the three filter switches and the three effect slot types leaves only the sources
    // and modulation.
    for (uint32_t index : {Param::LowPassOn, Param::HighPassOn, Param::BandPassOn, Param::EffectSlot0Type,
                           Param::EffectSlot1Type, Param::EffectSlot2Type})
        settings = with(settings, index, 0);
    // The cases use width 100 for the noise pair off and 20 for on.
    return with(settings, Param::NoiseFilterWidth, 100);
}

// Three seconds with a pinned tick.
RenderedSong render(const std::vector<Setting>& lead, const std::vector<Setting>& bass)
{
    RenderRequest request;
    // A fixed tick keeps each render repeatable, so the checksums below can be exact.
    request.tick = 4242;
    request.blocks = blocksFor(3);
    return renderSong(songStream(lead, bass), request);
}

} // namespace

// One stage at a time on the dry song, then all of them: a changed number names the unit that moved.
TEST(FilterAndEffectRender, EachUnitRendersItsFixedSound)
{
    const std::vector<Setting> lead = dry(kFilteredLead), bass = dry(kEchoedBass);
    struct Case {
        const char* unit;
        std::vector<Setting> lead, bass;
        uint64_t expected;
    };
    // Each case adds one unit to the dry song, on the instrument that carries it, so a checksum
    // that changes names the unit. The last case renders the full settings.
    const Case cases[] = {
        {"sources and modulation alone", lead, bass, 0xb8c124068b4cd885ull},
        {"ladder low-pass", with(lead, Param::LowPassOn, 100), with(bass, Param::LowPassOn, 100), 0xdfdce6d25cb19f9eull},
        {"biquad high-pass", with(lead, Param::HighPassOn, 100), bass, 0xa44d0ca06e6eba01ull},
        {"biquad band-pass", with(lead, Param::BandPassOn, 100), bass, 0xc4c800abc9a3a566ull},
        {"noise band pair", with(lead, Param::NoiseFilterWidth, 20), bass, 0x95142500d2591f99ull},
        {"distortion", with(lead, Param::EffectSlot0Type, 10), bass, 0xc6193a446149a5beull},
        {"equalizer", with(lead, Param::EffectSlot1Type, 70), bass, 0xb8326dacd1812539ull},
        {"reverb", with(lead, Param::EffectSlot2Type, 50), bass, 0x1a038f923bfe1c36ull},
        {"chorus", lead, with(bass, Param::EffectSlot0Type, 30), 0xc6649fd31c203fa8ull},
        {"delay", lead, with(bass, Param::EffectSlot2Type, 20), 0xdedb44cea26148e6ull},
        {"every stage together", kFilteredLead, kEchoedBass, 0xeefa4cfe7f0e9550ull},
    };
    for (const Case& c : cases) {
        const RenderedSong song = render(c.lead, c.bass);
        ASSERT_TRUE(song.loaded) << c.unit;
        // 345 blocks of kBlockFrames frames, two samples per frame.
        ASSERT_EQ(song.pcm.size(), 345u * 2 * kBlockFrames) << "three seconds round up to 345 blocks";
        // On a mismatch, the actual checksum is printed in hex beside the unit's name.
        EXPECT_EQ(song.hash(), c.expected) << c.unit << std::hex << ": checksum 0x" << song.hash();
    }
}

// Each stage, switched off or emptied on its own, must change what the whole song sounds like.
TEST(FilterAndEffectRender, EveryStageShapesTheSound)
{
    const RenderedSong full = render(kFilteredLead, kEchoedBass);
    bool sound = false;
    for (int16_t sample : full.pcm)
        sound = sound || sample != 0;
    // At least one sample must be nonzero, so the variants are compared against actual sound.
    ASSERT_TRUE(sound) << "the song must be audible";

    struct Variant {
        const char* name;
        std::vector<Setting> lead, bass;
    };
    // Each variant removes one stage from the full settings. The lead's filter switches go to 50
    // and the bass ladder's to 0, and the test treats both as off. The noise pair is removed by
    // setting its width to 100, as dry does.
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
    for (const Variant& v : variants) {
        const RenderedSong other = render(v.lead, v.bass);
        // Lengths are compared first, so the inequality below reflects the samples and not a
        // shorter render.
        ASSERT_EQ(other.pcm.size(), full.pcm.size()) << v.name;
        // Any one differing sample is enough to pass.
        EXPECT_NE(other.pcm, full.pcm) << v.name << " made no difference";
    }
}
