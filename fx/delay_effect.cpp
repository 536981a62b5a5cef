// Stereo feedback delay: the read position trails the write position by one cell.
#include "fx/delay_effect.h"

#include <cstring>

#include "core/numeric.h"
#include "instrument/parameters.h"
#include "platform/platform.h"

namespace {

uint32_t delayLength(float seconds, uint32_t rate)
{
    const float longest = static_cast<float>(rate);
    float frames = seconds * longest;
    // Written so that a NaN time takes the whole line, as in the chorus, instead of a length that
    // would run the positions far outside it.
    if (!(frames <= longest))
        frames = longest;
    if (frames < 0.0f)
        frames = 0.0f;
    return static_cast<uint32_t>(roundToEven(frames));
}

void runChannel(float* line, uint32_t length, float feedback, uint32_t& readPosition, uint32_t& writePosition,
                float* samples, uint32_t frames)
{
    uint32_t read = readPosition;
    uint32_t write = writePosition;
    for (uint32_t i = 0; i < frames; ++i) {
        const float x = samples[i];
        float stored = (line[write] + x) * feedback;
        uint32_t bits;
        std::memcpy(&bits, &stored, sizeof bits);
        // Zero and denormal cells are flushed here, so a fading line never lingers in denormals.
        if ((bits & 0x7F800000u) == 0)
            stored = 0.0f;
        line[write] = stored;
        samples[i] = x + line[read];
        if (++write >= length)
            write = 0;
        if (++read >= length)
            read = 0;
    }
    readPosition = read;
    writePosition = write;
}

} // namespace

DelayEffect::~DelayEffect()
{
    heapFree(lineLeft);
    heapFree(lineRight);
}

void DelayEffect::prepare(const float* params, uint32_t rate)
{
    timeLeft = params[Param::DelayTimeLeft];
    timeRight = params[Param::DelayTimeRight];
    feedback = params[Param::DelayFeedback];

    lengthLeft = delayLength(timeLeft, rate);
    lengthRight = delayLength(timeRight, rate);
    if (rate == lineRate)
        return;
    heapFree(lineLeft);
    heapFree(lineRight);
    lineLeft = lineRight = nullptr;
    lineRate = rate;
    // A line of more than 2^32 bytes cannot be asked for; the effect then passes the signal through.
    const uint64_t bytes = static_cast<uint64_t>(rate) * sizeof(float);
    if (rate == 0 || bytes > 0xFFFFFFFFu)
        return;
    auto* left = static_cast<float*>(heapAlloc(static_cast<uint32_t>(bytes)));
    auto* right = static_cast<float*>(heapAlloc(static_cast<uint32_t>(bytes)));
    if (left == nullptr || right == nullptr) {
        heapFree(left);
        heapFree(right);
        return;
    }
    zeroFill(left, static_cast<uint32_t>(bytes));
    zeroFill(right, static_cast<uint32_t>(bytes));
    lineLeft = left;
    lineRight = right;
    // The positions carry over, but must stay inside lines that may now be shorter.
    readLeft %= rate;
    readRight %= rate;
    writeLeft %= rate;
    writeRight %= rate;
}

void DelayEffect::process(StereoBuffer buffer, uint32_t frames)
{
    if (lineLeft == nullptr)
        return;
    runChannel(lineLeft, lengthLeft, feedback, readLeft, writeLeft, buffer.left, frames);
    runChannel(lineRight, lengthRight, feedback, readRight, writeRight, buffer.right, frames);
}
