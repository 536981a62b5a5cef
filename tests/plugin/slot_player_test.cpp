// The slot player against the offline render of the same notes as a song, over host call sizes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "platform/platform.h"
#include "plugin/presets.h"
#include "plugin/slot_player.h"
#include "tests/plugin/plugin_song.h"
#include "tests/support/heap_failure.h"

namespace {

struct PlayedSlot {
    std::vector<float> left, right;
};

// Plays the MIDI through a player in calls of the table's sizes, as a host would, events given
// to the call that holds their frame.
PlayedSlot playSlot(const uint8_t* bytes, const PluginSong& song, const std::vector<uint32_t>& table)
{
    PlayedSlot out;
    SlotPlayer player;
    EXPECT_TRUE(player.construct(bytes));
    const uint64_t frames = uint64_t(song.blocks) * kBlockFrames + SlotPlayer::kLatencyFrames;
    out.left.resize(frames);
    out.right.resize(frames);
    size_t next = 0;
    uint64_t at = 0;
    for (uint32_t size : callSizes(table, frames)) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size, frames - at));
        std::vector<SlotEvent> events;
        for (; next < song.midi.size() && song.midi[next].frame < at + n; ++next) {
            const HostMidi& m = song.midi[next];
            const auto kind = m.data[0] == 0x90 ? SlotEventKind::NoteOn : SlotEventKind::NoteOff;
            events.push_back({uint32_t(m.frame - at), kind, m.data[1], m.data[2]});
        }
        player.process(out.left.data() + at, out.right.data() + at, n, events.data(), uint32_t(events.size()));
        at += n;
    }
    player.destroy();
    return out;
}

// Frame by frame after the latency, the player's samples as 16-bit against the render's; the
// first mismatch is reported with its place.
void expectSameAsRender(const PlayedSlot& played, const RenderedSong& render, uint32_t blocks, const char* what)
{
    ASSERT_TRUE(render.loaded);
    ASSERT_GE(render.pcm.size(), size_t(blocks) * kBlockFrames * 2);
    bool heard = false;
    for (size_t f = 0; f < size_t(blocks) * kBlockFrames; ++f) {
        const size_t host = f + SlotPlayer::kLatencyFrames;
        const int16_t l = pcmOfHostSample(played.left[host]);
        const int16_t r = pcmOfHostSample(played.right[host]);
        if (l != render.pcm[2 * f] || r != render.pcm[2 * f + 1]) {
            FAIL() << what << ": frame " << f << " (block " << f / kBlockFrames << ") plays " << l << "/" << r
                   << ", the render " << render.pcm[2 * f] << "/" << render.pcm[2 * f + 1];
        }
        heard = heard || l != 0;
    }
    EXPECT_TRUE(heard) << what << ": silent throughout, which proves nothing";
    for (uint32_t f = 0; f < SlotPlayer::kLatencyFrames; ++f)
        ASSERT_EQ(played.left[f], 0.0f) << what << ": the latency block is not silent at " << f;
}

uint32_t presetNamed(const char* name)
{
    for (uint32_t p = 0; p < presetCount(); ++p)
        if (preset(p).name == name)
            return p;
    ADD_FAILURE() << "no preset " << name;
    return 0;
}

TEST(SlotPlayer, EveryPresetPlaysAsTheOfflineRenderWithCallsChangingSize)
{
    ASSERT_EQ(presetCount(), 20u);
    const std::vector<uint32_t> table = hostBufferTables().back();
    for (uint32_t p = 0; p < presetCount(); ++p) {
        const PluginSong song = pluginSong(preset(p).bytes, [](uint32_t k) { return k * 97u; }, 120);
        const RenderedSong render = renderSong(song.stream, {1, song.blocks});
        pinTickCount(1);
        const PlayedSlot played = playSlot(preset(p).bytes, song, table);
        unpinTickCount();
        expectSameAsRender(played, render, song.blocks, preset(p).name.c_str());
    }
}

TEST(SlotPlayer, EveryHostBufferSizeAndNoteOffsetPlaysTheSameSamples)
{
    for (const char* name : {"lead", "warm pad"}) {
        const uint8_t* bytes = preset(presetNamed(name)).bytes;
        const PluginSong atStart = pluginSong(bytes, [](uint32_t) { return 0u; });
        const RenderedSong render = renderSong(atStart.stream, {1, atStart.blocks});
        for (const std::vector<uint32_t>& table : hostBufferTables()) {
            // The notes anywhere in their blocks: the first frame, the last, and in between.
            for (uint32_t spread : {0u, 383u, 131u}) {
                const PluginSong song = pluginSong(bytes, [spread](uint32_t k) { return spread * (k + 1); });
                pinTickCount(1);
                const PlayedSlot played = playSlot(bytes, song, table);
                unpinTickCount();
                const std::string what = std::string(name) + ", calls of " + std::to_string(table[0]) +
                    (table.size() > 1 ? " and more" : "") + ", offset step " + std::to_string(spread);
                expectSameAsRender(played, render, song.blocks, what.c_str());
            }
        }
    }
}

// Knobs turned on another thread while the audio thread plays (the sanitizer run checks the
// sharing): every block is whole, and the last bytes set are the ones played from then on.
TEST(SlotPlayer, ParameterChangesFromAnotherThreadWhileItPlays)
{
    const uint8_t* lead = preset(presetNamed("lead")).bytes;
    const uint8_t* pad = preset(presetNamed("warm pad")).bytes;
    SlotPlayer player;
    ASSERT_TRUE(player.construct(lead));
    std::atomic<bool> stop{false};
    std::thread knobs([&] {
        for (uint32_t i = 0; !stop.load(); ++i) {
            player.setByte(Param::LowPassCutoff, uint8_t(i % 100));
            if (i % 64 == 0)
                player.setBytes(i % 128 == 0 ? pad : lead);
        }
    });
    std::vector<float> left(500), right(500);
    bool finite = true;
    for (uint32_t call = 0; call < 400; ++call) {
        const SlotEvent note{call % 500, call % 20 == 0 ? SlotEventKind::NoteOn : SlotEventKind::NoteOff,
                             uint8_t(48 + call % 24), 100};
        player.process(left.data(), right.data(), 500, &note, 1);
        for (float s : left)
            finite = finite && std::isfinite(s);
    }
    stop.store(true);
    knobs.join();
    EXPECT_TRUE(finite);
    player.setBytes(pad);
    uint8_t now[kParameterCount];
    player.bytes(now);
    EXPECT_EQ(0, std::memcmp(now, pad, kParameterCount));
    player.destroy();
}

// Without memory at any step the player says so and can still be taken down; with enough it plays.
TEST(SlotPlayer, RefusesWithoutMemoryAndTearsDownCleanly)
{
    const uint8_t* pad = preset(presetNamed("warm pad")).bytes;
    failEachAllocationInTurn(200, [pad](int32_t allowed) {
        SlotPlayer player;
        failHeapAfter(allowed);
        const bool built = player.construct(pad);
        failHeapAfter(kHeapNeverFails);
        if (built) {
            std::vector<float> left(kBlockFrames * 2), right(kBlockFrames * 2);
            const SlotEvent note{0, SlotEventKind::NoteOn, 60, 100};
            player.process(left.data(), right.data(), kBlockFrames * 2, &note, 1);
            EXPECT_NE(left[kBlockFrames + 10], 0.0f);
        }
        player.destroy();
        return built;
    });
}

} // namespace
