// One instrument slot played from a host's notes, in the engine's blocks.
#include "plugin/slot_player.h"

#include <cstring>

#include "core/block_mix.h"
#include "instrument/instrument.h"
#include "platform/platform.h"

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define VELTRANE_PLUGIN_MXCSR 1
#endif

namespace {
constexpr uint32_t kBlockBytes = kBlockFrames * sizeof(float);

// The host's own floating-point mode stays its own: the block runs in the mode the offline
// render runs in (flush to zero, denormal inputs kept, nearest rounding), then the host's returns.
class RenderMode {
public:
    RenderMode()
    {
#if VELTRANE_PLUGIN_MXCSR
        saved_ = _mm_getcsr();
        _mm_setcsr((saved_ & ~0x6040u) | 0x8000u);
#endif
    }
    ~RenderMode()
    {
#if VELTRANE_PLUGIN_MXCSR
        _mm_setcsr(saved_);
#endif
    }
    RenderMode(const RenderMode&) = delete;
    RenderMode& operator=(const RenderMode&) = delete;

private:
    unsigned saved_ = 0;
};
}

bool SlotPlayer::construct(const uint8_t* bytes)
{
    for (uint32_t i = 0; i < kParameterCount; ++i) {
        wanted_[i].store(bytes[i]);
        applied_[i] = bytes[i];
    }
    block_.left = static_cast<float*>(alignedAlloc(kBlockBytes));
    block_.right = static_cast<float*>(alignedAlloc(kBlockBytes));
    outLeft_ = static_cast<float*>(alignedAlloc(kBlockBytes));
    outRight_ = static_cast<float*>(alignedAlloc(kBlockBytes));
    if (block_.left == nullptr || block_.right == nullptr || outLeft_ == nullptr || outRight_ == nullptr)
        return false;
    // Held only once constructed, so that destroy never meets a half-made instrument.
    auto* instrument = static_cast<Instrument*>(heapAlloc(sizeof(Instrument)));
    if (instrument == nullptr)
        return false;
    instrument->construct();
    instrument_ = instrument;
    for (uint32_t i = 0; i < kParameterCount; ++i)
        instrument_->setParameter(i, parameterFromByte(bytes[i]));
    if (!instrument_->prepare())
        return false;
    reset();
    return true;
}

void SlotPlayer::destroy()
{
    if (instrument_ != nullptr) {
        instrument_->destroy();
        heapFree(instrument_);
        instrument_ = nullptr;
    }
    alignedFree(block_.left);
    alignedFree(block_.right);
    alignedFree(outLeft_);
    alignedFree(outRight_);
    block_ = StereoBuffer{nullptr, nullptr};
    outLeft_ = outRight_ = nullptr;
}

void SlotPlayer::setByte(uint32_t index, uint8_t value)
{
    if (index < kParameterCount)
        wanted_[index].store(value);
}

uint8_t SlotPlayer::byte(uint32_t index) const
{
    return index < kParameterCount ? wanted_[index].load() : 0;
}

void SlotPlayer::setBytes(const uint8_t* bytes)
{
    writers_.fetch_add(1);
    for (uint32_t i = 0; i < kParameterCount; ++i)
        wanted_[i].store(bytes[i]);
    version_.fetch_add(1);
    writers_.fetch_sub(1);
}

void SlotPlayer::bytes(uint8_t* out) const
{
    for (uint32_t i = 0; i < kParameterCount; ++i)
        out[i] = wanted_[i].load();
}

void SlotPlayer::reset()
{
    // Every voice as a freshly loaded instrument has it: nothing rings on into the new start.
    for (Voice& voice : instrument_->voices)
        voice.construct();
    instrument_->restartEffects();
    std::memset(outLeft_, 0, kBlockBytes);
    std::memset(outRight_, 0, kBlockBytes);
    position_ = 0;
    pendingCount_ = 0;
}

void SlotPlayer::applyBytes()
{
    if (writers_.load() != 0)
        return;
    const uint32_t version = version_.load();
    uint8_t seen[kParameterCount];
    for (uint32_t i = 0; i < kParameterCount; ++i)
        seen[i] = wanted_[i].load();
    if (writers_.load() != 0 || version_.load() != version)
        return;
    for (uint32_t i = 0; i < kParameterCount; ++i) {
        if (seen[i] == applied_[i])
            continue;
        applied_[i] = seen[i];
        instrument_->setParameter(i, parameterFromByte(seen[i]));
    }
}

void SlotPlayer::renderBlock()
{
    applyBytes();
    for (uint32_t e = 0; e < pendingCount_; ++e) {
        const SlotEvent& event = pending_[e];
        switch (event.kind) {
        case SlotEventKind::NoteOn: instrument_->noteOn(event.note, event.velocity); break;
        case SlotEventKind::NoteOff: instrument_->noteOff(event.note); break;
        case SlotEventKind::AllNotesOff: instrument_->allNotesOff(); break;
        }
    }
    pendingCount_ = 0;
    // As the engine mixes a slot: its block cleared and rendered, added into a cleared mix through
    // the mix's gain, then scaled to samples.
    clearBlock(block_);
    instrument_->render(block_);
    const StereoBuffer mix{outLeft_, outRight_};
    clearBlock(mix);
    mixAdd(block_, mix, kBlockFrames, 1.0f);
    for (uint32_t i = 0; i < kBlockFrames; ++i) {
        outLeft_[i] = (outLeft_[i] * kSlotPcmGain) * kHostScale;
        outRight_[i] = (outRight_[i] * kSlotPcmGain) * kHostScale;
    }
}

void SlotPlayer::process(float* left, float* right, uint32_t frames, const SlotEvent* events, uint32_t count)
{
    RenderMode mode;
    uint32_t done = 0;
    uint32_t next = 0;
    while (done < frames) {
        const uint32_t run = frames - done < kBlockFrames - position_ ? frames - done : kBlockFrames - position_;
        while (next < count && events[next].frame < done + run) {
            if (pendingCount_ < kEventCapacity)
                pending_[pendingCount_++] = events[next];
            ++next;
        }
        std::memcpy(left + done, outLeft_ + position_, run * sizeof(float));
        std::memcpy(right + done, outRight_ + position_, run * sizeof(float));
        position_ += run;
        done += run;
        if (position_ == kBlockFrames) {
            renderBlock();
            position_ = 0;
        }
    }
    // Events at or past the end of the call belong to its last block.
    while (next < count) {
        if (pendingCount_ < kEventCapacity)
            pending_[pendingCount_++] = events[next];
        ++next;
    }
}
