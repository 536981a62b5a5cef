// The Windows CLAP build in our CLAP host, cross-built and run under Wine: the parameters, the song
// bit for bit against this program's own offline render at host buffer sizes, and at 48 kHz the
// plugin's word that it stays silent. Prints one line per check; exit code 0 when all hold.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "plugin/presets.h"
#include "plugin/slot_player.h"
#include "tests/plugin/plugin_song.h"
#include "tests/plugin_hosts/plugin_host.h"

namespace {

// Failure count shared by every check; main turns it into the exit code at the end.
int failures = 0;

// Prints one ok or FAIL line and counts a failure without stopping, so every later check still
// runs and reports.
void check(bool ok, const std::string& what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    failures += ok ? 0 : 1;
}

// Returns the host even when start fails: the failure is counted, and the caller's later checks
// then run against that host.
std::unique_ptr<PluginHost> started(const char* path, double rate)
{
    std::unique_ptr<PluginHost> host = makeClapHost(path);
    std::string error;
    // The start error text is appended to the message, so a failed start shows its reason on the
    // FAIL line.
    check(host->start(rate, 8192, error), "the plugin starts at " + std::to_string(int(rate)) + " Hz " + error);
    return host;
}

} // namespace

int main(int argc, char** argv)
{
    // Exit code 2 marks a usage error, apart from the 1 that means some check failed.
    if (argc != 2) {
        std::printf("usage: plugin_clap_check Veltrane3.clap\n");
        return 2;
    }
    // Set in this process's environment before any host is made, so every plugin loaded below sees
    // the same value.
    SetEnvironmentVariableA("VELTRANE_TICK", "1");
    const char* path = argv[1];
    {
        std::unique_ptr<PluginHost> host = started(path, kSampleRate);
        const std::vector<HostParameter> list = host->parameters();
        // Expects the labelled parameters followed by exactly one extra status parameter. Because
        // `named` is also the loop condition, the first mismatch of name, stepping or maximum ends
        // the loop.
        bool named = list.size() == kParameterCount + 1;
        for (uint32_t i = 0; named && i < kParameterCount; ++i)
            named = list[i].name == kParameterLabels[i].label && list[i].stepped && list[i].max == 255.0;
        check(named, "129 parameters by label in byte steps, then the rate status");
        check(host->latency() == SlotPlayer::kLatencyFrames, "latency of one block");
    }
    // The lambda gives 5, 106, 207, … for k = 0, 1, 2, …
    const PluginSong song = pluginSong(preset(0).bytes, [](uint32_t k) { return 5u + k * 101u; }, 60);
    const RenderedSong render = renderSong(song.stream, {1, song.blocks});
    for (const std::vector<uint32_t>& table : hostBufferTables()) {
        std::unique_ptr<PluginHost> host = started(path, kSampleRate);
        // The output runs late by the latency, so that many extra frames are rendered to capture
        // the song's last block.
        const uint64_t frames = uint64_t(song.blocks) * kBlockFrames + SlotPlayer::kLatencyFrames;
        std::vector<float> left(frames), right(frames);
        size_t next = 0;
        uint64_t at = 0;
        for (uint32_t size : callSizes(table, frames)) {
            // Clamps the final call to what is left: with 100 frames left and a table size of 512,
            // n is 100.
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size, frames - at));
            std::vector<MidiMessage> midi;
            // `next` persists across calls, so each message is sent once, in the call that holds
            // its frame, at an offset relative to that call. Because the loop stops at the first
            // later message, messages must be ordered by frame.
            for (; next < song.midi.size() && song.midi[next].frame < at + n; ++next)
                midi.push_back({uint32_t(song.midi[next].frame - at),
                                {song.midi[next].data[0], song.midi[next].data[1], song.midi[next].data[2]}});
            host->process(left.data() + at, right.data() + at, n, midi);
            at += n;
        }
        // Starts from whether the reference render loaded, so a failed reference also fails the
        // check.
        bool same = render.loaded;
        for (size_t f = 0; same && f < size_t(song.blocks) * kBlockFrames; ++f) {
            // Host frame h holds reference frame f once the latency is skipped; the reference PCM
            // is interleaved left, right.
            const size_t h = f + SlotPlayer::kLatencyFrames;
            same = pcmOfHostSample(left[h]) == render.pcm[2 * f] && pcmOfHostSample(right[h]) == render.pcm[2 * f + 1];
        }
        check(same, "the song bit for bit in calls of " + std::to_string(table[0]) + (table.size() > 1 ? " and more" : ""));
    }
    {
        std::unique_ptr<PluginHost> host = started(path, 48000.0);
        std::vector<float> left(4800), right(4800);
        // A single MIDI note-on at frame 0 over 4800 frames; only the left channel is then
        // inspected.
        host->process(left.data(), right.data(), 4800, {{0, {0x90, 69, 100}}});
        bool silent = true;
        for (float s : left)
            silent = silent && s == 0.0f;
        // The status parameter sits just past the labelled ones, at index kParameterCount.
        check(silent && host->parameter(kParameterCount) == 1.0, "at 48000 Hz silent, and the status parameter says so");
    }
    std::printf("%s\n", failures == 0 ? "plugin_clap_check: all hold" : "plugin_clap_check: failures");
    return failures == 0 ? 0 : 1;
}
