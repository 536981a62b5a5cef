// The plugin's sounds: a plain start, and the song's instruments read from its source text.
#include "plugin/presets.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "tools/songtool/song_source.h"

// The song's source, compiled into the plugin by the build (generated/plugin_song_source.cpp).
extern const unsigned char kPluginSongSource[];
extern const uint32_t kPluginSongSourceSize;

namespace {
// One cubic near-sine voice at the note's pitch, its level following envelope 1: the sound a
// musician starts shaping from.
constexpr std::string_view kPlainSource = R"(instrument 0 "plain"
  WavePointCount      33
  WavePoint1Spacing   25
  WavePoint1Level     100
  WavePoint1Curve     100
  WavePoint2Spacing   67
  WavePoint2Curve     100
  WaveEndCurve        100
  OscVolume           100
  OscPan              50
  VoiceCount          100
  OscOctave           50
  Env1Attack          5
  Env1Decay           40
  Env1Sustain         70
  Env1Release         30
  Env1Curve           100
  ModSlot0Source      33
  ModSlot0Amount      55
  ModSlot0Target      36
  VoiceGain           30
end
)";

std::vector<Preset> readPresets()
{
    std::vector<Preset> presets;
    std::vector<std::string> errors;
    uint32_t slot = 0;
    songtool::InstrumentSlot plain;
    songtool::parseInstrumentSource(kPlainSource, "plain", slot, plain, errors);
    Preset first{plain.name, 0, {}};
    std::memcpy(first.bytes, plain.parameters.data(), kParameterCount);
    presets.push_back(first);
    songtool::SongData song;
    if (songtool::parseSource(std::string_view(reinterpret_cast<const char*>(kPluginSongSource), kPluginSongSourceSize), "song", song, errors)) {
        for (uint32_t s = 0; s < songtool::kSlotCount; ++s) {
            const songtool::InstrumentSlot& instrument = song.slots[s];
            if (instrument.presence == 0)
                continue;
            Preset next{instrument.name, s, {}};
            std::memcpy(next.bytes, instrument.parameters.data(), kParameterCount);
            presets.push_back(next);
        }
    }
    return presets;
}

const std::vector<Preset>& presets()
{
    static const std::vector<Preset> list = readPresets();
    return list;
}
}

uint32_t presetCount()
{
    return static_cast<uint32_t>(presets().size());
}

const Preset& preset(uint32_t program)
{
    const std::vector<Preset>& list = presets();
    return list[program < list.size() ? program : 0];
}
