// Stereo feedback delay: the read position trails the write position by one cell.
#include "fx/delay_effect.h"

#include <cstring>

#include "core/compact_render.h"
#include "core/numeric.h"
#include "core/simd.h"
#include "params/parameters.h"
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

void runChannelScalar(float* line, uint32_t length, float feedback, uint32_t& readPosition,
                      uint32_t& writePosition, float* samples, uint32_t frames)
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

void runChannel(float* line, uint32_t length, float feedback, uint32_t& readPosition, uint32_t& writePosition,
                float* samples, uint32_t frames)
{
#if VELTRANE_SSE2
    // Hand-written: it runs four frames of one channel along the line, where the lane types pair left and right.
    // Four frames at a time where neither position wraps within them and no frame reads a cell
    // that a later frame of the four writes (the read trails the write by one cell, so it reads
    // what the frame before wrote): the old cells are read first, the new ones written, then the
    // outputs read, which is what frame by frame would see. The rest goes frame by frame.
    struct Step {
        __m128 input, stored;
    };
    const __m128 gain = _mm_set1_ps(feedback);
    const __m128i exponent = _mm_set1_epi32(0x7F800000);
    uint32_t i = 0;
    while (i < frames) {
        const uint32_t read = readPosition;
        const uint32_t write = writePosition;
        const int64_t offset = int64_t(read) - int64_t(write);
        uint32_t run = 0;
        if (read < length && write < length && !(offset >= 1 && offset <= 3))
            run = minUnsigned(frames - i, minUnsigned(length - read, length - write)) & ~3u;
        if (run == 0) {
            runChannelScalar(line, length, feedback, readPosition, writePosition, samples + i, 1);
            ++i;
            continue;
        }
        auto step = [&](uint32_t k) {
            const __m128 x = _mm_loadu_ps(samples + i + k);
            __m128 stored = _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(line + write + k), x), gain);
            const __m128i tiny = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(stored), exponent), _mm_setzero_si128());
            stored = _mm_andnot_ps(_mm_castsi128_ps(tiny), stored);
            _mm_storeu_ps(line + write + k, stored);
            return Step{x, stored};
        };
        if (offset == -1) {
            // The usual case: each frame reads what the one before wrote, so the four outputs take
            // the cell before the step and the first three new cells, without reading them back.
            __m128 before = _mm_load_ss(line + read);
            for (uint32_t k = 0; k < run; k += 4) {
                const Step s = step(k);
                const __m128 x = s.input, stored = s.stored;
                const __m128 shifted = _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(stored), 4));
                _mm_storeu_ps(samples + i + k, _mm_add_ps(x, _mm_move_ss(shifted, before)));
                before = _mm_shuffle_ps(stored, stored, _MM_SHUFFLE(3, 3, 3, 3));
            }
        } else {
            for (uint32_t k = 0; k < run; k += 4) {
                const __m128 x = step(k).input;
                _mm_storeu_ps(samples + i + k, _mm_add_ps(x, _mm_loadu_ps(line + read + k)));
            }
        }
        // A run ends at the latest where a position reaches the length, which wraps it to 0 as
        // frame by frame.
        readPosition = read + run >= length ? 0 : read + run;
        writePosition = write + run >= length ? 0 : write + run;
        i += run;
    }
#else
    runChannelScalar(line, length, feedback, readPosition, writePosition, samples, frames);
#endif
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
    if constexpr (kCompactRender)
        return processPlain(buffer, frames);
    if (lineLeft == nullptr)
        return;
    runChannel(lineLeft, lengthLeft, feedback, readLeft, writeLeft, buffer.left, frames);
    runChannel(lineRight, lengthRight, feedback, readRight, writeRight, buffer.right, frames);
}

void DelayEffect::processPlain(StereoBuffer buffer, uint32_t frames)
{
    if (lineLeft == nullptr)
        return;
    runChannelScalar(lineLeft, lengthLeft, feedback, readLeft, writeLeft, buffer.left, frames);
    runChannelScalar(lineRight, lengthRight, feedback, readRight, writeRight, buffer.right, frames);
}
