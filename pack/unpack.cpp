// The unpacker of what songtool packs (the song stream, the Windows players' program image).
#include "pack/unpack.h"

namespace {

// The arithmetic decoder: the interval [low, high] narrows with every bit, and its top byte goes
// once low and high agree on it, as the packer wrote it.
struct PackedReader {
    const uint8_t* bytes;
    uint32_t size;
    // May pass size: the missing bytes read as zero, and the final check fails.
    uint32_t position;
    uint32_t low;
    uint32_t high;
    uint32_t code;

    uint32_t nextByte()
    {
        const uint32_t at = position;
        // Stops counting far past the end, so that even a 4 GiB output of garbage cannot wrap it.
        if (at <= size)
            position = at + 1;
        return at < size ? bytes[at] : 0;
    }

    uint32_t bit(uint16_t& prob, uint32_t)
    {
        const uint32_t mid = packedSplit(low, high, prob);
        const uint32_t bit = code <= mid ? 1 : 0;
        if (bit)
            high = mid;
        else
            low = mid + 1;
        adaptPackedProb(prob, bit);
        while (((low ^ high) >> 24) == 0) {
            low <<= 8;
            high = (high << 8) | 255;
            code = (code << 8) | nextByte();
        }
        return bit;
    }
};

}

bool unpackBytes(const uint8_t* packed, uint32_t packedSize, uint8_t* out, uint32_t capacity, uint32_t& size,
                UnpackState& state)
{
    uint16_t* probs = state.probs;
    for (uint32_t i = 0; i < kPackedProbCount; ++i)
        probs[i] = kPackedProbInitial;
    if (packedSize < kPackedHeaderBytes)
        return false;
    const uint32_t total = packed[0] | (packed[1] << 8) | (packed[2] << 16) | (uint32_t(packed[3]) << 24);
    if (total > capacity)
        return false;
    PackedContext context = kPackedContextInitial;
    PackedReader reader = {packed + kPackedHeaderBytes, packedSize - kPackedHeaderBytes, 0, 0, 0xFFFFFFFFu, 0};
    for (int k = 0; k < 4; ++k)
        reader.code = (reader.code << 8) | reader.nextByte();

    uint32_t position = 0;
    // Reading past the end fails anyway; stopping there spares a cut stream the rest of its output.
    while (position < total && reader.position <= reader.size) {
        PackedToken token = {};
        codePackedToken(reader, probs, context, token, out, position);
        if (token.kind == PackedLiteral) {
            out[position++] = token.literal;
            continue;
        }
        if (token.length == 0 || token.length > total - position || token.distance > position)
            return false;
        const uint8_t* from = out + position - token.distance;
        for (uint32_t k = 0; k < token.length; ++k)
            out[position + k] = from[k];
        position += token.length;
    }
    if (reader.position != reader.size || reader.code != reader.low)
        return false;
    size = total;
    return true;
}
