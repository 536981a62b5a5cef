// The sound device as `songtool play` hands it to the engine, with the render time counted.
#include "tools/songtool/play_output.h"

namespace songtool {

bool MeteredOutput::hasEnoughQueued()
{
    const bool enough = device_->hasEnoughQueued();
    const uint64_t now = monotonicMicros();
    // The engine asks before every block, so the time since an answer of "not enough" went into
    // rendering and writing one block.
    if (rendering_) busy_.fetch_add(now - asked_, std::memory_order_relaxed);
    rendering_ = !enough;
    asked_ = now;
    return enough;
}

uint32_t loadPercent(uint64_t busyBefore, uint64_t busyNow, uint64_t wallMicros)
{
    if (wallMicros == 0) return 0;
    return static_cast<uint32_t>((busyNow - busyBefore) * 100 / wallMicros);
}

} // namespace songtool
