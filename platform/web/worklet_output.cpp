// The page's sound device: the engine's blocks in, the worklet's quanta out.
#include "platform/web/worklet_output.h"

bool WorkletOutput::open(uint32_t milliseconds, uint32_t sampleRate)
{
    // Whole frames, so a quantum never straddles the end of the ring in the middle of a frame.
    const uint32_t bytes = ringBufferBytes(milliseconds, sampleRate) & ~3u;
    if (!ring.allocate(bytes)) {
        showErrorBox("Couldn't create sound buffer!");
        return false;
    }
    rate = sampleRate;
    return true;
}

void WorkletOutput::close()
{
    ring.release();
    rate = 0;
}

void WorkletOutput::play()
{
    ring.restart();
}

void WorkletOutput::clear()
{
    ring.clear();
}

void WorkletOutput::write(const void* data, uint32_t bytes)
{
    ring.write(data, bytes);
    ++blocks;
}

void WorkletOutput::pull(float* left, float* right, uint32_t frames)
{
    if (frames > kMaxPullFrames)
        frames = kMaxPullFrames;
    ring.read(pulled, frames * 4);
    for (uint32_t i = 0; i < frames; ++i) {
        left[i] = static_cast<float>(pulled[2 * i]) * (1.0f / 32768.0f);
        right[i] = static_cast<float>(pulled[2 * i + 1]) * (1.0f / 32768.0f);
    }
}
