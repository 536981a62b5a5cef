// The Windows CLAP or VST3 build in our host for that format, cross-built and run under Wine: the
// parameters, the latency, the song bit for bit against this program's own offline render at host
// buffer sizes, and at 48 kHz a note at its pitch (or, built without a converter, the plugin's word
// that it stays silent). Prints one line per check; exit code 0 when all hold.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "plugin/presets.h"
#include "plugin/slot_player.h"
#include "tests/plugin/plugin_song.h"
#include "tests/plugin_hosts/play_through.h"
#include "tests/plugin_hosts/plugin_host.h"

namespace {

int failures = 0;

void check(bool ok, const std::string& what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    failures += ok ? 0 : 1;
}

// The frequency between 200 and 1000 Hz where the samples have most power (Goertzel).
double strongestFrequency(const std::vector<float>& samples, double rate)
{
    double best = 0.0, bestPower = 0.0;
    for (double f = 200.0; f <= 1000.0; f += 1.0) {
        const double c = 2.0 * std::cos(2.0 * 3.14159265358979323846 * f / rate);
        double s1 = 0.0, s2 = 0.0;
        for (float x : samples) {
            const double s0 = x + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

bool vst3 = false;

std::unique_ptr<PluginHost> started(const char* path, double rate)
{
    std::unique_ptr<PluginHost> host = vst3 ? makeVst3Host(path) : makeClapHost(path);
    std::string error;
    check(host->start(rate, 8192, error), "the plugin starts at " + std::to_string(int(rate)) + " Hz " + error);
    return host;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "clap") != 0 && std::strcmp(argv[1], "vst3") != 0)) {
        std::printf("usage: plugin_check clap Veltrane3.clap | plugin_check vst3 Veltrane3.vst3\n");
        return 2;
    }
    SetEnvironmentVariableA("VELTRANE_TICK", "1");
    vst3 = std::strcmp(argv[1], "vst3") == 0;
    const char* path = argv[2];
    // Built with the converter the plugin has the 129 parameters; without, a 130th says it is silent.
    // The VST3 framework's own (latency, program, MIDI controller stand-ins) stand around ours.
    bool converts = false;
    uint32_t first = 0;
    {
        std::unique_ptr<PluginHost> host = started(path, kSampleRate);
        const std::vector<HostParameter> list = host->parameters();
        while (first < list.size() && list[first].name != kParameterLabels[0].label)
            ++first;
        const size_t ours = list.size() - std::min<size_t>(first, list.size());
        converts = !(first + kParameterCount < list.size() && list[first + kParameterCount].name.rfind("Silent", 0) == 0);
        bool named = ours >= kParameterCount;
        for (uint32_t i = 0; named && i < kParameterCount; ++i)
            named = list[first + i].name == kParameterLabels[i].label && list[first + i].stepped &&
                    list[first + i].min == 0.0 && list[first + i].max == 255.0;
        check(named, converts ? "129 parameters by label in byte steps (it converts rates)"
                              : "129 parameters by label in byte steps, then the rate status");
        check(host->latency() == SlotPlayer::kLatencyFrames, "latency of one block");
    }
    const PluginSong song = pluginSong(preset(0).bytes, [](uint32_t k) { return 5u + k * 101u; }, 60);
    const RenderedSong render = renderSong(song.stream, {1, song.blocks});
    for (const std::vector<uint32_t>& table : hostBufferTables()) {
        std::unique_ptr<PluginHost> host = started(path, kSampleRate);
        const int64_t differs = render.loaded ? firstDifference(playThrough(*host, song, table), render, song.blocks) : 0;
        check(differs == -1, "the song bit for bit in calls of " + std::to_string(table[0]) +
                                 (table.size() > 1 ? " and more" : "") +
                                 (differs == -1 ? "" : " (differs from frame " + std::to_string(differs) + ")"));
    }
    if (converts) {
        // A held A4 of the near-sine start sound; its second half, past the attack.
        std::unique_ptr<PluginHost> host = started(path, 48000.0);
        std::vector<float> left(48000), right(48000);
        for (uint32_t at = 0; at < 48000; at += 480)
            host->process(left.data() + at, right.data() + at, 480,
                          at == 0 ? std::vector<MidiMessage>{{100, {0x90, 69, 100}}} : std::vector<MidiMessage>{});
        const std::vector<float> held(left.begin() + 24000, left.end());
        const double pitch = strongestFrequency(held, 48000.0);
        check(std::fabs(pitch - 440.0) <= 2.0, "at 48000 Hz A4 sounds at " + std::to_string(int(pitch)) + " Hz");
    } else {
        std::unique_ptr<PluginHost> host = started(path, 48000.0);
        std::vector<float> left(4800), right(4800);
        host->process(left.data(), right.data(), 4800, {{0, {0x90, 69, 100}}});
        bool silent = true;
        for (float s : left)
            silent = silent && s == 0.0f;
        check(silent && host->parameter(first + kParameterCount) == 1.0, "at 48000 Hz silent, and the status parameter says so");
    }
    std::printf("plugin_check %s: %s\n", argv[1], failures == 0 ? "all hold" : "failures");
    return failures == 0 ? 0 : 1;
}
