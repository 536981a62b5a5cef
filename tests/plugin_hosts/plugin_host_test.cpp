// The built plugins in our own hosts, one per format: parameters, notes against the offline
// render over host buffer sizes, program changes, state.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "plugin/presets.h"
#include "plugin/slot_player.h"
#include "tests/plugin/plugin_song.h"
#include "tests/plugin_hosts/play_through.h"
#include "tests/plugin_hosts/plugin_host.h"
#include "tools/songtool/song_source.h"

namespace {

// Every plugin instance draws its notes' random starts from tick 1, as the renders here do.
const bool kTickPinned = setenv("VELTRANE_TICK", "1", 1) == 0;

struct Format {
    const char* name;
    std::unique_ptr<PluginHost> (*make)();
};

std::unique_ptr<PluginHost> clapHost()
{
    return makeClapHost(VELTRANE_CLAP_PATH);
}

std::unique_ptr<PluginHost> lv2Host()
{
    return makeLv2Host(VELTRANE_LV2_BUNDLE, "urn:veltrane:veltrane3");
}

const Format kFormats[] = {{"CLAP", clapHost}, {"LV2", lv2Host}};

class PluginHostTest : public testing::TestWithParam<Format> {
protected:
    std::unique_ptr<PluginHost> started(double rate = kSampleRate)
    {
        EXPECT_TRUE(kTickPinned);
        std::unique_ptr<PluginHost> host = GetParam().make();
        std::string error;
        EXPECT_TRUE(host->start(rate, 8192, error)) << error;
        return host;
    }
};

uint32_t presetNamed(const char* name)
{
    for (uint32_t p = 0; p < presetCount(); ++p)
        if (preset(p).name == name)
            return p;
    ADD_FAILURE() << "no preset " << name;
    return 0;
}

std::vector<MidiMessage> programChange(uint32_t program)
{
    return {{0, {0xC0, uint8_t(program), 0}}};
}

TEST_P(PluginHostTest, ListsThe129ParametersByNameInByteStepsWithTheLatency)
{
    std::unique_ptr<PluginHost> host = started();
    const std::vector<HostParameter> list = host->parameters();
    ASSERT_EQ(list.size(), kParameterCount);
    for (uint32_t i = 0; i < kParameterCount; ++i) {
        SCOPED_TRACE(kParameterInfo[i].name);
        EXPECT_EQ(list[i].name, kParameterLabels[i].label);
        EXPECT_NE(list[i].group.find(parameterGroupSymbol(kParameterLabels[i].group)), std::string::npos)
            << list[i].group;
        EXPECT_TRUE(list[i].stepped);
        EXPECT_EQ(list[i].min, 0.0);
        EXPECT_EQ(list[i].max, 255.0);
        EXPECT_EQ(list[i].def, preset(0).bytes[i]);
    }
    EXPECT_EQ(list[Param::OscVolume].name, "Osc level");
    EXPECT_EQ(host->latency(), SlotPlayer::kLatencyFrames);
}

// The sound a program change picks, bit for bit the song's at every host buffer size.
TEST_P(PluginHostTest, PlaysAsTheOfflineRenderAtEveryBufferSize)
{
    const uint32_t program = presetNamed("lead");
    const PluginSong song = pluginSong(preset(program).bytes, [](uint32_t k) { return 5u + k * 101u; }, 60);
    const RenderedSong render = renderSong(song.stream, {1, song.blocks});
    ASSERT_TRUE(render.loaded);
    for (const std::vector<uint32_t>& table : hostBufferTables()) {
        std::unique_ptr<PluginHost> host = started();
        const std::vector<float> played = playThrough(*host, song, table, programChange(program));
        EXPECT_EQ(firstDifference(played, render, song.blocks), -1) << "calls of " << table[0];
    }
}

TEST_P(PluginHostTest, AParameterSetByTheHostPlaysAsThatByteInTheSong)
{
    uint8_t bytes[kParameterCount];
    std::memcpy(bytes, preset(0).bytes, kParameterCount);
    bytes[Param::OscOctave] = 62; // an octave down
    bytes[Param::LowPassOn] = 100;
    bytes[Param::LowPassCutoff] = 30;
    const PluginSong song = pluginSong(bytes, [](uint32_t k) { return k * 37u; }, 60);
    const RenderedSong render = renderSong(song.stream, {1, song.blocks});
    std::unique_ptr<PluginHost> host = started();
    for (uint32_t index : {Param::OscOctave, Param::LowPassOn, Param::LowPassCutoff})
        host->setParameter(index, bytes[index]);
    const std::vector<float> played = playThrough(*host, song, {256});
    EXPECT_EQ(firstDifference(played, render, song.blocks), -1);
    EXPECT_EQ(host->parameter(Param::OscOctave), 62.0);
}

// The state is the instrument block of a song source; a fresh instance given it plays the same.
TEST_P(PluginHostTest, StateIsTheInstrumentBlockAndComesBackWhole)
{
    const uint32_t program = presetNamed("warm pad");
    std::unique_ptr<PluginHost> first = started();
    std::vector<float> l(64), r(64);
    first->process(l.data(), r.data(), 64, programChange(program));
    std::string state;
    ASSERT_TRUE(first->saveState(state));
    songtool::InstrumentSlot expected;
    expected.presence = 1;
    expected.name = "warm pad";
    std::memcpy(expected.parameters.data(), preset(program).bytes, kParameterCount);
    EXPECT_EQ(first->instrumentText(state), songtool::writeInstrumentSource(preset(program).slot, expected));

    std::unique_ptr<PluginHost> second = started();
    ASSERT_TRUE(second->loadState(state));
    const PluginSong song = pluginSong(preset(program).bytes, [](uint32_t k) { return k * 11u; }, 60);
    const RenderedSong render = renderSong(song.stream, {1, song.blocks});
    EXPECT_EQ(firstDifference(playThrough(*second, song, {512}), render, song.blocks), -1);
    EXPECT_EQ(second->parameter(Param::PadLevel), preset(program).bytes[Param::PadLevel]);
}

// A state whose text does not read leaves the sound as it was and says where in the host's log.
TEST_P(PluginHostTest, AStateThatDoesNotReadKeepsTheSoundAndNamesTheLine)
{
    const uint32_t program = presetNamed("pluck arp");
    std::unique_ptr<PluginHost> host = started();
    std::vector<float> l(64), r(64);
    host->process(l.data(), r.data(), 64, programChange(program));
    testing::internal::CaptureStderr();
    host->loadState(host->stateWithText("instrument 3 \"broken\"\n  OscVolume 100\n  OscVolum 20\nend\n"));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("state:3: unknown parameter 'OscVolum'"), std::string::npos) << log;
    std::string state;
    ASSERT_TRUE(host->saveState(state));
    EXPECT_NE(host->instrumentText(state).find("\"pluck arp\""), std::string::npos);
    EXPECT_EQ(host->parameter(Param::OscVolume), preset(program).bytes[Param::OscVolume]);
}

// The power of the samples at one frequency (Goertzel).
double powerAt(const std::vector<float>& samples, double frequency, double rate)
{
    const double w = 2.0 * 3.14159265358979323846 * frequency / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (float x : samples) {
        const double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// At other rates the note sounds at its own pitch (A4, 440 Hz, from the near-sine start sound)
// and the conversion leaves no step in the wave, whatever the call sizes.
TEST_P(PluginHostTest, OtherRatesPlayAtThePitchWithoutSteps)
{
    for (double rate : {48000.0, 96000.0, 88200.0, 22050.0}) {
        SCOPED_TRACE(rate);
        std::unique_ptr<PluginHost> host = started(rate);
        const uint32_t latency = host->latency();
        EXPECT_GE(latency, uint32_t(std::lround(SlotPlayer::kLatencyFrames * rate / kSampleRate)));
        EXPECT_LE(latency, uint32_t(std::lround(SlotPlayer::kLatencyFrames * rate / kSampleRate)) + 512);
        const uint32_t frames = static_cast<uint32_t>(rate); // one second
        std::vector<float> left(frames), right(frames);
        const std::vector<uint32_t> sizes = callSizes(hostBufferTables().back(), frames);
        uint32_t at = 0;
        for (uint32_t size : sizes) {
            const uint32_t n = std::min(size, frames - at);
            std::vector<MidiMessage> midi;
            if (at == 0)
                midi.push_back({100, {0x90, 69, 100}});
            host->process(left.data() + at, right.data() + at, n, midi);
            at += n;
        }
        // The held note's second half: past the attack, before any release.
        const std::vector<float> held(left.begin() + frames / 2, left.end());
        double best = 0.0, bestPower = 0.0, peak = 0.0, step = 0.0;
        for (double f = 200.0; f <= 1000.0; f += 1.0) {
            const double power = powerAt(held, f, rate);
            if (power > bestPower) {
                bestPower = power;
                best = f;
            }
        }
        for (size_t k = 1; k < held.size(); ++k) {
            peak = std::max(peak, double(std::fabs(held[k])));
            step = std::max(step, double(std::fabs(held[k] - held[k - 1])));
        }
        EXPECT_NEAR(best, 440.0, 2.0);
        ASSERT_GT(peak, 0.01);
        // A sine of this pitch moves at most 2 pi 440 / rate of its peak from one frame to the next.
        EXPECT_LT(step, 1.5 * 2.0 * 3.14159265358979323846 * 440.0 / rate * peak);
    }
}

// The VST3 build in our VST3 host: its 129 parameters, and the start sound as the song plays it.
TEST(Vst3Host, ListsThe129ParametersAndPlaysAsTheOfflineRender)
{
    ASSERT_TRUE(kTickPinned);
    const PluginSong song = pluginSong(preset(0).bytes, [](uint32_t k) { return 3u + k * 59u; }, 60);
    const RenderedSong render = renderSong(song.stream, {1, song.blocks});
    for (const std::vector<uint32_t>& table : hostBufferTables()) {
        std::unique_ptr<PluginHost> host = makeVst3Host(VELTRANE_VST3_PATH);
        std::string error;
        ASSERT_TRUE(host->start(kSampleRate, 8192, error)) << error;
        if (table == hostBufferTables().front()) {
            // The framework's own (latency, program, MIDI controller stand-ins) stand around ours.
            const std::vector<HostParameter> all = host->parameters();
            size_t first = 0;
            while (first < all.size() && all[first].name != kParameterLabels[0].label)
                ++first;
            ASSERT_LE(first + kParameterCount, all.size());
            const std::vector<HostParameter> list(all.begin() + long(first), all.begin() + long(first + kParameterCount));
            for (uint32_t i = 0; i < kParameterCount; ++i) {
                SCOPED_TRACE(kParameterInfo[i].name);
                EXPECT_EQ(list[i].name, kParameterLabels[i].label);
                EXPECT_TRUE(list[i].stepped);
                EXPECT_EQ(list[i].min, 0.0);
                EXPECT_EQ(list[i].max, 255.0);
                EXPECT_NEAR(list[i].def, preset(0).bytes[i], 1e-9);
            }
            EXPECT_EQ(host->latency(), SlotPlayer::kLatencyFrames);
        }
        EXPECT_EQ(firstDifference(playThrough(*host, song, table), render, song.blocks), -1) << "calls of " << table[0];
    }
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Written beside and renamed over, as editors save.
void saveText(const std::string& path, const std::string& text)
{
    std::ofstream(path + ".edit", std::ios::binary) << text;
    std::filesystem::rename(path + ".edit", path);
}

// The link looks once a second; waits until what it should do is done, driving the host meanwhile.
bool waitFor(PluginHost& host, const std::function<bool()>& done)
{
    std::vector<float> l(256), r(256);
    for (int k = 0; k < 300; ++k) {
        if (done())
            return true;
        host.process(l.data(), r.data(), 256, {});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

uint8_t fileByte(const std::string& path, uint32_t index)
{
    uint32_t slot = 0;
    songtool::InstrumentSlot instrument;
    std::vector<std::string> errors;
    if (!songtool::parseInstrumentSource(fileText(path), "linked", slot, instrument, errors))
        return 0;
    return instrument.parameters[index];
}

// The sound linked to an instrument file through the CLAP build: the knobs write the file, an edit
// of the file sets the knobs, a broken edit keeps the sound and is logged with its line. (The link
// looks once a second; each step waits up to 30 s, so only a machine stalled that long fails it.)
TEST(InstrumentLink, KnobsWriteTheFileAndEditsOfTheFileSetTheKnobs)
{
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) /
                                         ("veltrane_link_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "Bass.instrument").string();
    const std::string log = (folder / "log").string();
    // The plugin logs to standard error; here into a file that can be read while it grows.
    std::fflush(stderr);
    const int savedError = dup(2);
    const int logFile = open(log.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(logFile, 0);
    dup2(logFile, 2);
    close(logFile);
    {
        std::unique_ptr<PluginHost> host = makeClapHost(VELTRANE_CLAP_PATH);
        std::string error;
        ASSERT_TRUE(host->start(kSampleRate, 8192, error)) << error;
        const std::string linkState = std::string("__dpf_state_begin__") + '\0' + "file" + '\0' + file + '\0' +
                                      "__dpf_state_end__" + '\0' + '\xfe';
        ASSERT_TRUE(host->loadState(linkState));
        // A new file holds the sound as it is.
        EXPECT_TRUE(waitFor(*host, [&] { return fileByte(file, Param::OscVolume) == preset(0).bytes[Param::OscVolume]; }))
            << fileText(file);
        std::string state;
        ASSERT_TRUE(host->saveState(state));
        EXPECT_NE(state.find(std::string("file") + '\0' + file + '\0'), std::string::npos) << "the project keeps the link";

        host->setParameter(Param::OscVolume, 77);
        EXPECT_TRUE(waitFor(*host, [&] { return fileByte(file, Param::OscVolume) == 77; })) << fileText(file);

        saveText(file, "instrument 4 \"edited\"\n  OscVolume 33\n  OscOctave 62\nend\n");
        EXPECT_TRUE(waitFor(*host, [&] { return host->parameter(Param::OscVolume) == 33.0; }));
        EXPECT_EQ(host->parameter(Param::OscOctave), 62.0);
        for (uint32_t i = 0; i < kParameterCount; ++i) {
            if (i != Param::OscVolume && i != Param::OscOctave) {
                EXPECT_EQ(host->parameter(i), 0.0) << kParameterInfo[i].name << ": what the file leaves out is 0";
            }
        }
        ASSERT_TRUE(host->saveState(state));
        EXPECT_NE(host->instrumentText(state).find("instrument 4 \"edited\""), std::string::npos) << state;

        const std::string broken = "instrument 4 \"edited\"\n  OscVolume 90\n  OscVolum 20\nend\n";
        saveText(file, broken);
        EXPECT_TRUE(waitFor(*host, [&] { return fileText(log).find(file + ":3: unknown parameter 'OscVolum'") !=
                                                std::string::npos; }))
            << fileText(log);
        EXPECT_EQ(host->parameter(Param::OscVolume), 33.0) << "a broken edit keeps the sound";
        EXPECT_EQ(fileText(file), broken) << "and is not written over";

        saveText(file, "instrument 4 \"edited\"\n  OscVolume 44\nend\n");
        EXPECT_TRUE(waitFor(*host, [&] { return host->parameter(Param::OscVolume) == 44.0; }));
    }
    std::fflush(stderr);
    dup2(savedError, 2);
    close(savedError);
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Formats, PluginHostTest, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& info) { return std::string(info.param.name); });

} // namespace
