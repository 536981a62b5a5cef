// Renders a song stream through the engine in process, as songrender does, for tests that judge
// the sound itself.
#pragma once

#include <cstdint>
#include <vector>

#include "core/constants.h"
#include "engine/offline_render.h"
#include "platform/platform.h"
#include "core/pcm_hash.h"

struct RenderRequest {
    uint32_t tick = 1;       // every clock-seeded value is pinned to it
    uint32_t blocks = 0;     // 0: the song's length once, rounded up to whole blocks
    uint32_t renderMask = 0xFFFFFFFFu; // which slots are mixed (all of them play their notes)
    uint32_t threads = 1;    // threads that render the instruments of each block
    uint32_t blocksBeforeStart = 0; // rendered and dropped before playback starts, as a player's
                                    // thread renders while the song is loaded and waits for play
    uint32_t releaseAfter = 0; // above 0: the notes are released, as Stop does, after this many blocks
};

struct RenderedSong {
    bool loaded = false;
    std::vector<int16_t> pcm; // interleaved stereo, frame 0 in the block where row 0 plays
    uint64_t hash() const
    {
        PcmHash h;
        h.add(pcm.data(), pcm.size());
        return h.value;
    }
    // The frames of one channel (0 left, 1 right) as plain numbers.
    std::vector<double> channel(uint32_t which) const
    {
        std::vector<double> out;
        out.reserve(pcm.size() / 2);
        for (size_t i = which; i < pcm.size(); i += 2)
            out.push_back(pcm[i]);
        return out;
    }
};

inline void collectPcm(void* context, const int16_t* pcm, uint32_t frames)
{
    auto* out = static_cast<std::vector<int16_t>*>(context);
    out->insert(out->end(), pcm, pcm + 2 * frames);
}

inline RenderedSong renderSong(const uint8_t* bytes, uint32_t size, const RenderRequest& request = {})
{
    RenderedSong result;
    pinTickCount(request.tick);
    OfflineRender job{};
    result.loaded = job.load(bytes, size).ok;
    if (result.loaded) {
        job.synth.renderMask = request.renderMask;
        result.loaded = job.useThreads(request.threads);
        job.renderBlocks(request.blocksBeforeStart);
        job.output.handler = collectPcm;
        job.output.context = &result.pcm;
        const uint32_t blocks = request.blocks != 0 ? request.blocks : job.blocksForSongLength();
        result.pcm.reserve(size_t(blocks) * 2 * kBlockFrames);
        job.start();
        if (request.releaseAfter != 0 && request.releaseAfter < blocks) {
            job.renderBlocks(request.releaseAfter);
            job.synth.stopPlayback();
            job.renderBlocks(blocks - request.releaseAfter);
        } else {
            job.renderBlocks(blocks);
        }
    }
    job.close();
    unpinTickCount();
    return result;
}

inline RenderedSong renderSong(const std::vector<uint8_t>& stream, const RenderRequest& request = {})
{
    return renderSong(stream.data(), static_cast<uint32_t>(stream.size()), request);
}

// Blocks that cover at least the given seconds, as songrender --seconds counts them.
constexpr uint32_t blocksFor(uint32_t seconds)
{
    return (seconds * kSampleRate + kBlockFrames - 1) / kBlockFrames;
}
