// The playback engine: instrument slots, song position, render thread and block loop.
#include "engine/synth.h"

#include <new>

#include "core/numeric.h"
#include "core/block_mix.h"
#include "core/math_functions.h"
#include "engine/mix.h"
#include "instrument/instrument.h"
#include "platform/audio_output.h"
#include "platform/platform.h"
#include "song/song_stream.h"

namespace {
constexpr uint32_t kBlockBytes = kBlockFrames * sizeof(float);
constexpr uint32_t kNoRow = 0xFFFFFFFFu;

void renderThreadMain(void* argument)
{
    auto* synth = static_cast<Synth*>(argument);
    // Every thread that renders instruments flushes denormals, from its start: tails then fade to zero cheaply.
    enableFlushToZero();
    while (!synth->quitRequested.load()) {
        synth->renderPending();
        sleepMs(1);
    }
}

class LockScope {
public:
    explicit LockScope(PlatformLock* lock) : lock_(lock) { enterLock(lock_); }
    ~LockScope() { leaveLock(lock_); }
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;

private:
    PlatformLock* lock_;
};
}

bool Synth::construct(AudioOutput* device, bool startThread)
{
    song.store(nullptr);
    output = device;
    for (Instrument*& slot : instruments)
        slot = nullptr;
    for (PatternEvent& memory : noteMemory)
        memory = PatternEvent{0, 0, 0, 0, 0, 0};
    masterVolume = 0.4f;
    currentRow.store(0);
    samplePosition.store(0);
    playing.store(false);
    quitRequested.store(false);
    resetRequested.store(false);
    restartDue.store(false);
    renderMask = 0xFFFFFFFFu;
    worstRenderMicros.store(0);
    for (float& peak : slotPeak)
        peak = 0.0f;
    loop.clear();
    retired.construct();
    blocksRendered.store(0);
    instrumentPass = nullptr;
    instrumentPassContext = nullptr;
    renderThread = nullptr;
    engineLock = createLock();
    mixBuffer.left = static_cast<float*>(heapAlloc(kBlockBytes));
    mixBuffer.right = static_cast<float*>(heapAlloc(kBlockBytes));
    scratchBuffer.left = static_cast<float*>(heapAlloc(kBlockBytes));
    scratchBuffer.right = static_cast<float*>(heapAlloc(kBlockBytes));
    pcmBlock = static_cast<int16_t*>(heapAlloc(kPcmBlockBytes));
    if (engineLock == nullptr || mixBuffer.left == nullptr || mixBuffer.right == nullptr ||
        scratchBuffer.left == nullptr || scratchBuffer.right == nullptr || pcmBlock == nullptr)
        return false;
    if (startThread) {
        startRenderThread();
        if (renderThread == nullptr)
            return false;
    }
    // The thread may already have written blocks when the device starts playing at offset 0.
    if (output != nullptr)
        output->play();
    return true;
}

bool readPresentSlots(SongStream& stream, bool present[kInstrumentSlots], LoadResult& failure)
{
    uint32_t presentCount = 0;
    for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot) {
        present[slot] = stream.readU8() != 0;
        presentCount += present[slot] ? 1 : 0;
    }
    // Checked before anything is built, so a short stream leaves the loaded instruments alone.
    if (stream.overrun || kParameterCount * presentCount > stream.remaining()) {
        failure = LoadResult{false, stream.overrun ? stream.overrunOffset : stream.bytes.count};
        return false;
    }
    return true;
}

LoadResult Synth::loadInstruments(SongStream& stream)
{
    bool present[kInstrumentSlots];
    LoadResult failure{false, 0};
    if (!readPresentSlots(stream, present, failure))
        return failure;

    // The new set is built apart and installed whole: preparing the pad tables takes longer than
    // the queued sound lasts, and the render thread must not wait for it with the lock held.
    Instrument* fresh[kInstrumentSlots] = {};
    auto releaseFresh = [&fresh] {
        for (Instrument*& instrument : fresh) {
            if (instrument != nullptr) {
                instrument->destroy();
                heapFree(instrument);
            }
            instrument = nullptr;
        }
    };
    for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot) {
        if (!present[slot])
            continue;
        fresh[slot] = static_cast<Instrument*>(heapAlloc(sizeof(Instrument)));
        if (fresh[slot] == nullptr) {
            releaseFresh();
            return LoadResult{false, 0, true};
        }
        fresh[slot]->construct();
    }
    for (uint32_t index = 0; index < kParameterCount; ++index) {
        for (Instrument* instrument : fresh) {
            if (instrument != nullptr)
                instrument->setParameter(index, parameterFromByte(stream.readU8()));
        }
    }
    // A set without every pad table, scratch block or effect line would play a different song, or
    // allocate on the render thread; the old set stays instead.
    for (Instrument* instrument : fresh) {
        if (instrument != nullptr && !instrument->prepare()) {
            releaseFresh();
            return LoadResult{false, 0, true};
        }
    }

    LockScope scope(engineLock);
    destroyInstruments();
    for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot)
        instruments[slot] = fresh[slot];
    return LoadResult{true, 0};
}

void Synth::setSong(Song* newSong)
{
    song.store(newSong);
}

void Synth::startPlayback()
{
    // Everything is in place before playing is set: a block that sees it plays from row 0.
    rewind();
    currentRow.store(kNoRow);
    restartDue.store(true);
    playing.store(true);
}

void Synth::stopPlayback()
{
    playing.store(false);
    resetRequested.store(true);
}

void Synth::rewind()
{
    allNotesOff();
    samplePosition.store(0);
}

float Synth::positionSeconds() const
{
    uint32_t rate = output != nullptr ? output->sampleRate() : kSampleRate;
    if (rate == 0)
        return 0.0f;
    return static_cast<float>(samplePosition.load()) / static_cast<float>(rate);
}

void Synth::allNotesOff()
{
    LockScope scope(engineLock);
    for (Instrument* instrument : instruments) {
        if (instrument != nullptr)
            instrument->allNotesOff();
    }
}

void Synth::destroyInstruments()
{
    LockScope scope(engineLock);
    for (Instrument*& instrument : instruments) {
        if (instrument != nullptr) {
            instrument->destroy();
            heapFree(instrument);
        }
        instrument = nullptr;
    }
}

void Synth::startRenderThread()
{
    if (renderThread != nullptr)
        return;
    quitRequested.store(false);
    renderThread = createRenderThread(renderThreadMain, this);
}

void Synth::renderPending()
{
    if (output == nullptr)
        return;
    const bool timed = playing.load(std::memory_order_relaxed);
    const uint64_t started = timed ? monotonicMicros() : 0;
    // A device that drains faster than the blocks render would otherwise keep a quitting thread
    // in this loop for ever.
    while (!quitRequested.load(std::memory_order_relaxed) && !output->hasEnoughQueued())
        renderBlock();
    if (!timed)
        return;
    const uint64_t elapsed64 = monotonicMicros() - started;
    const uint32_t elapsed = elapsed64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(elapsed64);
    uint32_t worst = worstRenderMicros.load(std::memory_order_relaxed);
    while (elapsed > worst && !worstRenderMicros.compare_exchange_weak(worst, elapsed, std::memory_order_relaxed)) {
    }
}

void Synth::renderBlock()
{
    Song* current = song.load();
    // Read once, so a start or stop between two steps of the block cannot leave it half played.
    const bool plays = playing.load() && current != nullptr;
    const bool restart = plays && restartDue.exchange(false);
    if (plays) {
        // A wrap always sequences the loop's first row, even when it is the row just played.
        if (loop.wrap(samplePosition))
            currentRow.store(kNoRow);
        uint32_t length = current->lengthInRows();
        // A song without entries has no rows to wrap over, so it sequences nothing.
        if (length != 0) {
            uint32_t row = current->rowsFromSeconds(positionSeconds()) % length;
            if (row != currentRow.load()) {
                currentRow.store(row);
                LockScope scope(engineLock);
                sequenceRow();
            }
        }
    }
    if (resetRequested.exchange(false))
        allNotesOff();

    clearBlock(mixBuffer);
    {
        LockScope scope(engineLock);
        for (float& peak : slotPeak)
            peak = 0.0f;
        if (restart) {
            for (Instrument* instrument : instruments)
                if (instrument != nullptr)
                    instrument->restartEffects();
        }
        if (instrumentPass != nullptr) {
            instrumentPass(*this, instrumentPassContext);
        } else {
            for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot) {
                if (!slotPlays(slot))
                    continue;
                renderSlot(slot, scratchBuffer);
                mixSlot(slot, scratchBuffer);
            }
        }
        retired.render(mixBuffer, scratchBuffer, renderMask, masterVolume * 5000.0f);
    }
    convertToPcm16(mixBuffer, pcmBlock, masterVolume * 5000.0f);
    if (output != nullptr)
        output->write(pcmBlock, kPcmBlockBytes);
    if (plays)
        samplePosition.fetch_add(kBlockFrames);
    blocksRendered.fetch_add(1);
}

bool Synth::slotPlays(uint32_t slot) const
{
    return instruments[slot] != nullptr && (renderMask & (1u << slot)) != 0;
}

void Synth::renderSlot(uint32_t slot, StereoBuffer block)
{
    clearBlock(block);
    instruments[slot]->render(block);
}

void Synth::mixSlot(uint32_t slot, StereoBuffer block)
{
    slotPeak[slot] = peakMagnitude(block);
    mixAdd(block, mixBuffer, kBlockFrames, 1.0f);
}

void Synth::shutdown()
{
    quitRequested.store(true);
    if (renderThread != nullptr) {
        joinThread(renderThread);
        renderThread = nullptr;
    }
    // Without a lock construct stopped before anything could be loaded.
    if (engineLock != nullptr) {
        destroyInstruments();
        Instrument* ringing[kRetiredCapacity];
        const uint32_t count = retired.takeAll(ringing);
        for (uint32_t i = 0; i < count; ++i)
            freeInstrument(ringing[i]);
    }
    heapFree(mixBuffer.left);
    heapFree(mixBuffer.right);
    heapFree(scratchBuffer.left);
    heapFree(scratchBuffer.right);
    heapFree(pcmBlock);
    mixBuffer = StereoBuffer{nullptr, nullptr};
    scratchBuffer = StereoBuffer{nullptr, nullptr};
    pcmBlock = nullptr;
    if (engineLock != nullptr)
        destroyLock(engineLock);
    engineLock = nullptr;
}

Synth* createSynth(AudioOutput* device)
{
    void* memory = heapAlloc(sizeof(Synth));
    if (memory == nullptr)
        return nullptr;
    // Placement construction gives the atomic members a started lifetime before any store.
    auto* synth = new (memory) Synth();
    if (!synth->construct(device, true)) {
        synth->shutdown();
        heapFree(synth);
        return nullptr;
    }
    return synth;
}
