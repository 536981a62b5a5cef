// The playback engine: instrument slots, song position, render thread and block loop.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/constants.h"
#include "core/stereo_buffer.h"
#include "engine/playback_loop.h"
#include "engine/retired_instruments.h"
#include "song/song.h"
#include "song/song_loader.h"

class AudioOutput;
struct Instrument;
struct PlatformLock;
struct PlatformThread;
struct SongStream;

struct Synth {
    std::atomic<Song*> song;
    AudioOutput* output;
    Instrument* instruments[kInstrumentSlots];
    PatternEvent noteMemory[kMaxTracks * kMaxChannels];
    StereoBuffer mixBuffer;
    StereoBuffer scratchBuffer;
    int16_t* pcmBlock;
    float masterVolume;
    std::atomic<uint32_t> currentRow;
    std::atomic<uint32_t> samplePosition;
    std::atomic<bool> playing;
    std::atomic<bool> quitRequested;
    std::atomic<bool> resetRequested;
    // Set by startPlayback: the first block that plays restarts every effect's clocks, so the song
    // sounds the same however many blocks the engine rendered before it started.
    std::atomic<bool> restartDue;
    PlatformLock* engineLock;
    PlatformThread* renderThread;
    // One bit per slot; a slot whose bit is clear still plays its notes but stays out of the mix.
    uint32_t renderMask;
    // The longest renderPending call, in microseconds, among those that began while playing: how
    // close the render thread came to letting the device queue run dry. Calls before playback
    // are left out, since they may wait for the loader to release the lock.
    std::atomic<uint32_t> worstRenderMicros;
    // Each slot's largest sample magnitude in the last block it rendered, before the master gain:
    // what a level meter shows. 0 for an empty slot or one left out of the mix.
    float slotPeak[kInstrumentSlots];
    // For the song tool's playing (engine/song_position.h, engine/song_swap.h); the players leave
    // them empty. The range of rows played over and over.
    PlaybackLoop loop;
    // Instruments a song swap replaced, ringing out.
    RetiredInstruments retired;
    // Blocks finished, counted at the end of each: once it has moved, no block still reads a song
    // that was replaced before.
    std::atomic<uint32_t> blocksRendered;
    // The instrument pass of a block (every playing slot rendered, then added into mixBuffer in slot
    // order) done by someone else, such as the offline renderer's threads; null does it here.
    using InstrumentPass = void (*)(Synth& synth, void* context);
    InstrumentPass instrumentPass;
    void* instrumentPassContext;

    // startThread false builds the engine without its thread (offline rendering and tests).
    // False when memory ran out: nothing is started, and shutdown frees what was taken.
    bool construct(AudioOutput* output, bool startThread = true);
    // Reads the instrument section and installs the new set whole; on a short stream or without
    // memory the instruments already there stay as they were.
    LoadResult loadInstruments(SongStream& stream);
    void setSong(Song* song);
    void startPlayback();
    void stopPlayback();
    void rewind();
    float positionSeconds() const;
    void allNotesOff();
    void destroyInstruments();
    void startRenderThread();
    void renderPending();
    // One block: sequence, reset, mix, convert, write, advance.
    void renderBlock();
    void sequenceRow();
    // The pieces of the instrument pass, for whoever runs it: whether the slot is rendered and
    // mixed this block; its block rendered (cleared first); and that block added into the mix.
    // Slots render independently of each other, so they may render on different threads at once.
    bool slotPlays(uint32_t slot) const;
    void renderSlot(uint32_t slot, StereoBuffer block);
    void mixSlot(uint32_t slot, StereoBuffer block);
    // The clean shutdown path: stop the thread, free instruments, buffers and lock.
    void shutdown();
};

// The instrument section opens with a byte per slot saying whether it holds an instrument. Reads
// those; false, with the failure to report, when the stream is too short for the parameters of the
// present slots that follow.
bool readPresentSlots(SongStream& stream, bool present[kInstrumentSlots], LoadResult& failure);

Synth* createSynth(AudioOutput* output);
