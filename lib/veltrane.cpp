// The C library: a song inside someone else's program, rendered on the caller's thread or by the
// engine's own render thread, and watched block by block for the pictures that move with it.
#include "include/veltrane.h"

#include <atomic>
#include <new>

#include "core/constants.h"
#include "core/numeric.h"
#include "engine/render_pool.h"
#include "engine/sequencer.h"
#include "engine/song_position.h"
#include "engine/song_setup.h"
#include "engine/synth.h"
#include "instrument/instrument.h"
#include "pack/unpack.h"
#include "platform/audio_output.h"
#include "platform/platform.h"
#include "song/song.h"
#include "song/song_stream.h"

#define VELTRANE_EXPORT extern "C" __attribute__((visibility("default")))

static_assert(VELTRANE_SAMPLE_RATE == kSampleRate && VELTRANE_BLOCK_FRAMES == kBlockFrames);
static_assert(VELTRANE_SLOTS == kInstrumentSlots && VELTRANE_TRACKS == kMaxTracks);
static_assert(VELTRANE_MAX_THREADS == kMaxRenderThreads);

namespace {
constexpr uint32_t kNoRow = 0xFFFFFFFFu;
// As songrender takes song files: anything larger is not a song.
constexpr uint32_t kStreamLimit = 64u << 20;
constexpr float kPcmGainToUnit = 1.0f / 32768.0f;

// One line of error text into the caller's buffer, cut to fit; no printf, which the Windows
// programs do not carry.
class ErrorText {
public:
    ErrorText(char* buffer, size_t size) : buffer_(buffer), size_(size)
    {
        if (buffer_ != nullptr && size_ != 0)
            buffer_[0] = '\0';
    }
    ErrorText& operator<<(const char* text)
    {
        while (*text != '\0')
            put(*text++);
        return *this;
    }
    ErrorText& operator<<(uint64_t number)
    {
        char digits[21];
        uint32_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number != 0);
        while (count != 0)
            put(digits[--count]);
        return *this;
    }

private:
    void put(char c)
    {
        if (buffer_ == nullptr || used_ + 1 >= size_)
            return;
        buffer_[used_++] = c;
        buffer_[used_] = '\0';
    }
    char* buffer_;
    size_t size_;
    size_t used_ = 0;
};

// While the library works on its caller's thread: the song's tick on this thread alone, and the
// float mode the engine's threads run in, both as they were afterwards.
class CallScope {
public:
    CallScope(bool pinned, uint32_t tick, bool flushToZero) : pinned_(pinned), saved_(floatControl())
    {
        if (pinned_)
            pinThreadTick(tick);
        // Whatever the caller's thread had (denormals read as zero too, say), the engine's own mode.
        disableFlushToZero();
        if (flushToZero)
            enableFlushToZero();
    }
    ~CallScope()
    {
        setFloatControl(saved_);
        if (pinned_)
            unpinThreadTick();
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    bool pinned_;
    uint64_t saved_;
};

// A note the song starts, seen by running the engine's own sequencing over a stand-in for each
// slot, so it counts exactly the notes the instruments receive.
struct NoteWatch;
struct SlotWatch {
    NoteWatch* owner;
    uint32_t slot;
    void noteOn(int32_t note, int32_t velocity);
    void noteOff(int32_t) {}
};

struct SlotSync {
    std::atomic<float> level;
    std::atomic<float> envelope;
    std::atomic<int32_t> lastNote;
    std::atomic<int32_t> lastVelocity;
    std::atomic<uint64_t> lastNoteFrame;
};

struct NoteWatch {
    SlotWatch slots[kInstrumentSlots];
    SlotWatch* present[kInstrumentSlots];
    PatternEvent memory[kMaxTracks * kMaxChannels];
    uint32_t lastRow;
    // The block being observed and whether its notes are queued.
    uint64_t blockFrame;
    uint32_t blockRow;
    bool report;
    SlotSync sync[kInstrumentSlots];
    // One producer (the thread rendering) and one consumer (the caller): head is the next to take.
    veltrane_note_event* queue;
    std::atomic<uint32_t> head;
    std::atomic<uint32_t> tail;
    std::atomic<uint32_t> dropped;

    void reset(const Synth& synth)
    {
        for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot) {
            slots[slot] = SlotWatch{this, slot};
            present[slot] = synth.instruments[slot] != nullptr ? &slots[slot] : nullptr;
            sync[slot].level.store(0.0f);
            sync[slot].envelope.store(0.0f);
            sync[slot].lastNote.store(-1);
            sync[slot].lastVelocity.store(0);
            sync[slot].lastNoteFrame.store(0);
        }
        for (PatternEvent& entry : memory)
            entry = PatternEvent{0, 0, 0, 0, 0, 0};
        lastRow = kNoRow;
        head.store(tail.load());
        dropped.store(0);
    }

    void push(const veltrane_note_event& event)
    {
        const uint32_t at = tail.load(std::memory_order_relaxed);
        if (at - head.load(std::memory_order_acquire) >= VELTRANE_NOTE_QUEUE) {
            dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        queue[at % VELTRANE_NOTE_QUEUE] = event;
        tail.store(at + 1, std::memory_order_release);
    }

    // After the engine rendered a block starting at `frame`: the row it sequenced, its notes, and
    // each slot's peak and envelope.
    void observe(const Synth& synth, uint64_t frame, bool queueNotes)
    {
        const Song* song = synth.song.load();
        const uint32_t row = synth.currentRow.load();
        blockFrame = frame;
        report = queueNotes;
        if (song != nullptr && row != lastRow && row != kNoRow) {
            lastRow = row;
            blockRow = row;
            sequenceSongRow(*song, row, present, memory);
        }
        for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot) {
            const Instrument* instrument = synth.instruments[slot];
            float envelope = 0.0f;
            if (instrument != nullptr) {
                for (const Voice& voice : instrument->voices)
                    if (voice.active && voice.mod.env1.level > envelope)
                        envelope = voice.mod.env1.level;
            }
            sync[slot].level.store(synth.slotPeak[slot], std::memory_order_relaxed);
            sync[slot].envelope.store(envelope, std::memory_order_relaxed);
        }
    }
};

void SlotWatch::noteOn(int32_t note, int32_t velocity)
{
    SlotSync& sync = owner->sync[slot];
    sync.lastNote.store(note, std::memory_order_relaxed);
    sync.lastVelocity.store(velocity, std::memory_order_relaxed);
    sync.lastNoteFrame.store(owner->blockFrame, std::memory_order_relaxed);
    if (owner->report)
        owner->push(veltrane_note_event{owner->blockFrame, slot, note, velocity, owner->blockRow});
}

// The engine's output: each block written is observed on the thread that rendered it, then handed
// to the sound device while the player plays.
class SyncOutput final : public AudioOutput {
public:
    Synth* synth = nullptr;
    NoteWatch* watch = nullptr;
    AudioOutput* device = nullptr;
    // The frame of the next block the engine renders.
    std::atomic<uint64_t> nextFrame{0};
    bool pinned = false;
    uint32_t tick = 0;

    bool open(uint32_t, uint32_t) override { return true; }
    void close() override {}
    void play() override
    {
        if (device != nullptr)
            device->play();
    }
    void stop() override
    {
        if (device != nullptr)
            device->stop();
    }
    void clear() override
    {
        if (device != nullptr)
            device->clear();
    }
    void write(const void* data, uint32_t bytes) override
    {
        const uint64_t frame = nextFrame.load(std::memory_order_relaxed);
        watch->observe(*synth, frame, true);
        nextFrame.store(frame + kBlockFrames, std::memory_order_release);
        if (device != nullptr)
            device->write(data, bytes);
    }
    bool hasEnoughQueued() override
    {
        if (device == nullptr)
            return false;
        // Asked on the render thread before every block it renders: that thread takes the song's
        // tick here, since the engine starts it knowing nothing of ticks.
        if (pinned)
            pinThreadTick(tick);
        return device->hasEnoughQueued();
    }
    uint32_t sampleRate() override { return kSampleRate; }
    uint32_t underrunCount() override { return device != nullptr ? device->underrunCount() : 0; }
    bool deviceWorking() override { return device == nullptr || device->deviceWorking(); }
    bool reopenDevice() override { return device != nullptr && device->reopenDevice(); }
};

// The stream as the engine reads it: a compiled stream opens with a byte per slot that is 0 or 1,
// which no packed one does (it opens with its size).
bool looksCompiled(const uint8_t* bytes, uint32_t size)
{
    for (uint32_t i = 0; i < size && i < kInstrumentSlots; ++i)
        if (bytes[i] > 1)
            return false;
    return true;
}

// A copy of the compiled stream on the process heap, unpacked first when packed; null with the
// reason written.
uint8_t* takeStream(const uint8_t* bytes, uint32_t size, uint32_t& streamSize, ErrorText& error)
{
    if (looksCompiled(bytes, size)) {
        auto* copy = static_cast<uint8_t*>(heapAlloc(size));
        if (copy == nullptr) {
            error << "not enough memory for the song";
            return nullptr;
        }
        copyBytes(copy, bytes, size);
        streamSize = size;
        return copy;
    }
    const uint32_t declared = size < 4 ? 0 : bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
    if (size < 4 || declared == 0 || declared > kStreamLimit) {
        error << "not a song stream: neither a compiled stream nor a packed one";
        return nullptr;
    }
    auto* state = static_cast<UnpackState*>(heapAlloc(sizeof(UnpackState)));
    auto* out = static_cast<uint8_t*>(heapAlloc(declared));
    if (state == nullptr || out == nullptr) {
        heapFree(state);
        heapFree(out);
        error << "not enough memory for the song";
        return nullptr;
    }
    const bool unpacked = unpackBytes(bytes, size, out, declared, streamSize, *state);
    heapFree(state);
    if (!unpacked) {
        heapFree(out);
        error << "not a song stream: a packed stream that is cut or damaged";
        return nullptr;
    }
    return out;
}
}

namespace {
// Without helper threads the samples are the same, only slower. The Windows library is built for
// size, and the pool's waits would bring a threads runtime of about 120 KB into every program that
// links it; the web module runs in one worker. Both render on the calling thread alone.
#if defined(_WIN32) || defined(__EMSCRIPTEN__)
#define VELTRANE_ONE_THREAD 1
#endif
RenderPool* startPool(Synth& synth, uint32_t threads)
{
#ifdef VELTRANE_ONE_THREAD
    (void)synth;
    (void)threads;
    return nullptr;
#else
    return threads > 1 ? startRenderPool(synth, threads) : nullptr;
#endif
}

void stopPool(RenderPool* pool)
{
#ifndef VELTRANE_ONE_THREAD
    stopRenderPool(pool);
#else
    (void)pool;
#endif
}
}

struct veltrane_song {
    Synth synth;
    SyncOutput output;
    NoteWatch watch;
    Song* song;
    uint8_t* stream;
    uint32_t streamSize;
    bool pinned;
    uint32_t tick;
    uint32_t threads; // asked for
    RenderPool* pool; // null while one thread renders
    uint32_t renderMask;
    // Frames of the engine's last block not yet handed out (0: none left).
    uint32_t pending;
    AudioOutput* device;
    const char* const* names;

    // Builds the engine and loads the stream into it, as songrender does, with playback started.
    bool load(ErrorText& error)
    {
        song = nullptr;
        pending = 0;
        output.synth = &synth;
        output.watch = &watch;
        output.pinned = pinned;
        output.tick = tick;
        output.nextFrame.store(0);
        if (!synth.construct(&output, false)) {
            error << "not enough memory for the synthesizer";
            return false;
        }
        SongStream reader;
        const SongSetup setup = setUpSong(synth, reader, stream, streamSize, &song);
        reader.bytes.release();
        if (!setup.result.ok) {
            if (setup.result.outOfMemory)
                error << "not enough memory for the song";
            else
                error << "song stream truncated at byte " << uint64_t(setup.result.failedAt)
                      << (setup.failedInInstruments ? " (instrument section)" : " (song section)");
            return false;
        }
        synth.renderMask = renderMask;
        pool = startPool(synth, threads);
        watch.reset(synth);
        synth.startPlayback();
        return true;
    }

    void unload()
    {
        stopPool(pool);
        pool = nullptr;
        tearDownSong(synth, &song);
    }

    // The next frame handed out.
    uint64_t frame() const { return output.nextFrame.load(std::memory_order_acquire) - pending; }

    bool playing() const { return device != nullptr; }
};

namespace {
// Renders frames through the engine's blocks; `put` copies frames [from, from + count) of the block.
template <typename Put>
size_t renderFrames(veltrane_song* song, size_t frames, Put put)
{
    if (song == nullptr || song->playing())
        return 0;
    CallScope scope(song->pinned, song->tick, true);
    size_t done = 0;
    while (done < frames) {
        if (song->pending == 0) {
            song->synth.renderBlock();
            song->pending = kBlockFrames;
        }
        const size_t left = frames - done;
        const uint32_t count = left < song->pending ? static_cast<uint32_t>(left) : song->pending;
        put(done, kBlockFrames - song->pending, count);
        song->pending -= count;
        done += count;
    }
    return frames;
}
}

VELTRANE_EXPORT veltrane_song* veltrane_open(const void* data, size_t size, const veltrane_settings* settings,
                                             char* error, size_t error_size)
{
    ErrorText text(error, error_size);
    if (data == nullptr && size != 0) {
        text << "no song stream given";
        return nullptr;
    }
    if (size == 0) {
        text << "song stream truncated at byte 0 (instrument section)";
        return nullptr;
    }
    if (size > kStreamLimit) {
        text << "not a song stream: larger than 64 MiB";
        return nullptr;
    }
    const bool pinned = settings != nullptr && settings->pin_tick != 0;
    const uint32_t tick = settings != nullptr ? settings->tick : 0;
    // Loading runs in the default float mode, as songrender's does.
    CallScope scope(pinned, tick, false);
    uint32_t streamSize = 0;
    uint8_t* stream = takeStream(static_cast<const uint8_t*>(data), static_cast<uint32_t>(size), streamSize, text);
    if (stream == nullptr)
        return nullptr;
    void* memory = heapAlloc(sizeof(veltrane_song));
    auto* queue = static_cast<veltrane_note_event*>(heapAlloc(VELTRANE_NOTE_QUEUE * sizeof(veltrane_note_event)));
    if (memory == nullptr || queue == nullptr) {
        heapFree(memory);
        heapFree(queue);
        heapFree(stream);
        text << "not enough memory for the song";
        return nullptr;
    }
    // Placement construction gives the atomic members a started lifetime.
    auto* song = new (memory) veltrane_song();
    song->stream = stream;
    song->streamSize = streamSize;
    song->pinned = pinned;
    song->tick = tick;
    song->threads = settings != nullptr ? minUnsigned(settings->threads, kMaxRenderThreads) : 0;
    song->pool = nullptr;
    song->renderMask = 0xFFFFFFFFu;
    song->device = nullptr;
    song->names = nullptr;
    song->watch.queue = queue;
    if (!song->load(text)) {
        song->unload();
        heapFree(queue);
        heapFree(stream);
        song->~veltrane_song();
        heapFree(song);
        return nullptr;
    }
    return song;
}

VELTRANE_EXPORT void veltrane_close(veltrane_song* song)
{
    if (song == nullptr)
        return;
    veltrane_stop(song);
    song->unload();
    heapFree(song->watch.queue);
    heapFree(song->stream);
    song->~veltrane_song();
    heapFree(song);
}

VELTRANE_EXPORT size_t veltrane_render_int16(veltrane_song* song, int16_t* out, size_t frames)
{
    if (out == nullptr)
        return 0;
    return renderFrames(song, frames, [&](size_t at, uint32_t from, uint32_t count) {
        const int16_t* block = song->synth.pcmBlock + 2 * from;
        int16_t* to = out + 2 * at;
        for (uint32_t i = 0; i < 2 * count; ++i)
            to[i] = block[i];
    });
}

VELTRANE_EXPORT size_t veltrane_render_float(veltrane_song* song, float* out, size_t frames)
{
    if (out == nullptr)
        return 0;
    return renderFrames(song, frames, [&](size_t at, uint32_t from, uint32_t count) {
        // The 16-bit conversion's own scaling and clipping, without its rounding.
        const float gain = song->synth.masterVolume * 5000.0f;
        const StereoBuffer mix = song->synth.mixBuffer;
        float* to = out + 2 * at;
        for (uint32_t i = 0; i < count; ++i) {
            float left = mix.left[from + i] * gain;
            float right = mix.right[from + i] * gain;
            left = left < -32768.0f ? -32768.0f : (left > 32767.0f ? 32767.0f : left);
            right = right < -32768.0f ? -32768.0f : (right > 32767.0f ? 32767.0f : right);
            to[2 * i] = left * kPcmGainToUnit;
            to[2 * i + 1] = right * kPcmGainToUnit;
        }
    });
}

VELTRANE_EXPORT uint32_t veltrane_render_threads(const veltrane_song* song)
{
    if (song == nullptr)
        return 0;
    return song->pool != nullptr ? song->threads : 1;
}

VELTRANE_EXPORT int veltrane_solo(veltrane_song* song, int32_t slot)
{
    if (song == nullptr || song->playing())
        return 0;
    if (slot >= 0 && (slot >= int32_t(kInstrumentSlots) || song->synth.instruments[slot] == nullptr))
        return 0;
    song->renderMask = slot < 0 ? 0xFFFFFFFFu : 1u << slot;
    song->synth.renderMask = song->renderMask;
    return 1;
}

VELTRANE_EXPORT void veltrane_get_position(const veltrane_song* song, veltrane_position* position)
{
    if (position == nullptr)
        return;
    *position = veltrane_position{};
    for (int32_t& pattern : position->patterns)
        pattern = -1;
    if (song == nullptr || song->song == nullptr)
        return;
    const Song& playing = *song->song;
    position->frame = song->frame();
    position->seconds = double(position->frame) / kSampleRate;
    const uint32_t length = playing.lengthInRows();
    if (length == 0)
        return;
    // The engine counts its position in 32 bits and finds the row of a block from it.
    const uint32_t block = static_cast<uint32_t>(position->frame / kBlockFrames);
    const uint32_t row = rowAtBlock(playing, block) % length;
    position->row = row;
    position->bar = row / kRowsPerBar + 1;
    position->beat = row % kRowsPerBar / kRowsPerBeat + 1;
    const uint32_t tracks = minUnsigned(playing.trackCount(), VELTRANE_TRACKS);
    for (uint32_t track = 0; track < tracks; ++track) {
        const PlaylistEntry* entry = playing.findEntry(track, row);
        if (entry != nullptr)
            position->patterns[track] = entry->pattern->id;
    }
}

VELTRANE_EXPORT int veltrane_jump_to_row(veltrane_song* song, uint32_t row, char* error, size_t error_size)
{
    ErrorText text(error, error_size);
    if (song == nullptr || song->song == nullptr) {
        text << "no song";
        return 0;
    }
    if (song->playing()) {
        text << "the song is playing: stop it first";
        return 0;
    }
    const uint32_t rows = song->song->lengthInRows();
    const uint32_t block = row < rows ? blockOfRow(*song->song, row) : kNoBlock;
    if (block == kNoBlock && row < rows) {
        text << "the song has no tempo, so no row but the first is ever reached";
        return 0;
    }
    if (block == kNoBlock) {
        text << "row " << uint64_t(row) << " lies past the song's end (" << uint64_t(rows) << " rows)";
        return 0;
    }
    // As songtool play --from: a fresh engine, and the part before the row rendered unheard.
    {
        CallScope scope(song->pinned, song->tick, false);
        song->unload();
        if (!song->load(text)) {
            song->unload();
            ErrorText again(nullptr, 0);
            if (!song->load(again))
                song->unload();
            return 0;
        }
    }
    CallScope scope(song->pinned, song->tick, true);
    for (uint32_t i = 0; i < block; ++i) {
        // Block by block, so the slots' last notes are known at the row; none is queued.
        renderSilently(song->synth, 1);
        const uint64_t frame = song->output.nextFrame.load();
        song->watch.observe(song->synth, frame, false);
        song->output.nextFrame.store(frame + kBlockFrames);
    }
    return 1;
}

VELTRANE_EXPORT void veltrane_release_notes(veltrane_song* song)
{
    if (song != nullptr && song->song != nullptr)
        song->synth.stopPlayback();
}

VELTRANE_EXPORT int veltrane_get_slot(const veltrane_song* song, uint32_t slot, veltrane_slot_state* state)
{
    if (state == nullptr)
        return 0;
    *state = veltrane_slot_state{};
    state->last_note = -1;
    if (song == nullptr || slot >= kInstrumentSlots)
        return 0;
    const SlotSync& sync = song->watch.sync[slot];
    state->present = song->synth.instruments[slot] != nullptr ? 1 : 0;
    state->level = sync.level.load(std::memory_order_relaxed);
    state->envelope = sync.envelope.load(std::memory_order_relaxed);
    state->last_note = sync.lastNote.load(std::memory_order_relaxed);
    state->last_velocity = sync.lastVelocity.load(std::memory_order_relaxed);
    state->last_note_frame = sync.lastNoteFrame.load(std::memory_order_relaxed);
    return 1;
}

VELTRANE_EXPORT int veltrane_next_note(veltrane_song* song, veltrane_note_event* event)
{
    if (song == nullptr || event == nullptr)
        return 0;
    NoteWatch& watch = song->watch;
    const uint32_t at = watch.head.load(std::memory_order_relaxed);
    if (at == watch.tail.load(std::memory_order_acquire))
        return 0;
    *event = watch.queue[at % VELTRANE_NOTE_QUEUE];
    watch.head.store(at + 1, std::memory_order_release);
    return 1;
}

VELTRANE_EXPORT uint32_t veltrane_notes_dropped(const veltrane_song* song)
{
    return song != nullptr ? song->watch.dropped.load(std::memory_order_relaxed) : 0;
}

VELTRANE_EXPORT void veltrane_get_facts(const veltrane_song* song, veltrane_facts* facts)
{
    if (facts == nullptr)
        return;
    *facts = veltrane_facts{};
    if (song == nullptr || song->song == nullptr)
        return;
    const Song& playing = *song->song;
    facts->tempo = playing.tempo;
    facts->rows = playing.lengthInRows();
    facts->tracks = playing.trackCount();
    for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot)
        if (song->synth.instruments[slot] != nullptr)
            facts->slot_mask |= 1u << slot;
    if (playing.tempo == 0)
        return;
    // rows x 15 / tempo seconds, in whole frames without rounding on the way.
    const uint64_t numerator = uint64_t(facts->rows) * 15u * kSampleRate;
    facts->seconds = double(facts->rows) * 15.0 / playing.tempo;
    facts->frames = (numerator + playing.tempo - 1) / playing.tempo;
    const uint64_t perBlock = uint64_t(playing.tempo) * kBlockFrames;
    facts->render_frames = (numerator + perBlock - 1) / perBlock * kBlockFrames;
}

VELTRANE_EXPORT void veltrane_set_instrument_names(veltrane_song* song, const char* const* names)
{
    if (song != nullptr)
        song->names = names;
}

VELTRANE_EXPORT const char* veltrane_instrument_name(const veltrane_song* song, uint32_t slot)
{
    if (song == nullptr || song->names == nullptr || slot >= kInstrumentSlots || song->names[slot] == nullptr)
        return "";
    return song->names[slot];
}

VELTRANE_EXPORT int veltrane_play(veltrane_song* song, char* error, size_t error_size)
{
    ErrorText text(error, error_size);
    if (song == nullptr || song->song == nullptr) {
        text << "no song";
        return 0;
    }
    if (song->playing())
        return 1;
    AudioOutput* device = createDefaultOutput();
    if (device == nullptr) {
        text << "not enough memory for the sound output";
        return 0;
    }
    // What is left of the block rendered last is dropped: the device starts on a block boundary.
    song->pending = 0;
    song->device = device;
    song->output.device = device;
    device->play();
    song->synth.startRenderThread();
    if (song->synth.renderThread == nullptr) {
        veltrane_stop(song);
        text << "the render thread could not start";
        return 0;
    }
    return 1;
}

VELTRANE_EXPORT void veltrane_stop(veltrane_song* song)
{
    if (song == nullptr || !song->playing())
        return;
    Synth& synth = song->synth;
    synth.quitRequested.store(true);
    if (synth.renderThread != nullptr)
        joinThread(synth.renderThread);
    synth.renderThread = nullptr;
    synth.quitRequested.store(false);
    song->output.device = nullptr;
    song->device->stop();
    song->device->close();
    delete song->device;
    song->device = nullptr;
}

VELTRANE_EXPORT int veltrane_playing(const veltrane_song* song)
{
    return song != nullptr && song->playing() ? 1 : 0;
}
