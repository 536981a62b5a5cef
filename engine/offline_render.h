// Rendering a song stream without a device: the engine's own block loop feeding a block handler.
#pragma once

#include <cstdint>

#include "engine/synth.h"
#include "platform/audio_output.h"
#include "song/song_stream.h"

// An output that takes every block at once: it never reports a filled queue, so the driver calls
// renderBlock itself instead of renderPending.
class OfflineOutput final : public AudioOutput {
public:
    using BlockHandler = void (*)(void* context, const int16_t* pcm, uint32_t frames);

    BlockHandler handler = nullptr;
    void* context = nullptr;

    bool open(uint32_t, uint32_t) override { return true; }
    void close() override {}
    void play() override {}
    void stop() override {}
    void clear() override {}
    void write(const void* data, uint32_t bytes) override;
    bool hasEnoughQueued() override { return false; }
    uint32_t sampleRate() override { return kSampleRate; }
};

struct RenderPool;

// A song loaded from a stream into an engine without a thread.
struct OfflineRender {
    OfflineOutput output;
    Synth synth;
    SongStream stream;
    Song* song; // null unless a load succeeded
    RenderPool* pool; // null while one thread renders
    // Which section a failed load stopped in.
    bool failedInInstruments;

    // Builds the engine and loads both sections; on failure the offset of the first missing byte,
    // or that memory ran out, is reported. close is due either way.
    LoadResult load(const uint8_t* bytes, uint32_t size);
    // The blocks that cover the song's length once, the last one rounded up; 0 for tempo 0.
    uint32_t blocksForSongLength() const;
    // Renders the instruments of each block on this many threads (this one included) from now
    // on; the sound is the same for any number. False when the helper threads could not be
    // started: the render then stays on one thread.
    bool useThreads(uint32_t threads);
    // Playback starts, and this thread flushes denormals from now on: renderBlocks belongs on it.
    void start();
    void renderBlocks(uint32_t count);
    // Frees the engine, the song and the stream.
    void close();
};
