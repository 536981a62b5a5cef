// The packing model: the contexts that the packer and the unpacker walk in step, bit by bit.
//
// A packed song is the unpacked size (4 bytes, little-endian) and one run of a binary arithmetic
// coder that holds tokens until that many bytes are out: a literal byte, a match (length and
// distance) or a repeat (one of the four distances used last, and a length). The coder's
// closing four bytes are its low bound, which the unpacker finds in its code register after the
// last bit: a cut or damaged stream fails there if not before.
//
// Every function here takes a coder with `uint32_t bit(uint16_t& prob, uint32_t bit)`: the packer's
// codes the bit it is given, the unpacker's ignores it and returns the bit it reads, and the
// packer's price counter adds the cost. So there is one description of the format, and the
// unpacker and packer cannot drift apart.
#pragma once

#include <cstdint>

// A probability: 12 bits of the chance that the next bit is 1, above 4 bits counting its uses. A
// fresh context moves halfway to each bit it sees and settles down to 1/17 of the way after 15,
// which suits a small input where most contexts are seen only a few times.
constexpr uint16_t kPackedProbInitial = 2048u << 4;

inline void adaptPackedProb(uint16_t& prob, uint32_t bit)
{
    uint32_t p = prob >> 4;
    const uint32_t uses = prob & 15u;
    if (bit)
        p += (4096u - p) / (uses + 2);
    else
        p -= p / (uses + 2);
    // p stays within 1..4095: the coder always has both bits open.
    prob = static_cast<uint16_t>((p << 4) | (uses < 15 ? uses + 1 : 15));
}

constexpr uint32_t kPackedHeaderBytes = 4;

// Where the coder's interval [low, high] splits: the lower part, up to the returned value, is
// for a 1 bit. prob is at most 4095/4096, so both parts are always open.
inline uint32_t packedSplit(uint32_t low, uint32_t high, uint16_t prob)
{
    return low + static_cast<uint32_t>((uint64_t(high - low) * (prob >> 4)) >> 12);
}

enum PackedTokenKind : uint32_t { PackedLiteral = 0, PackedMatch = 1, PackedRepeat = 2 };

struct PackedToken {
    PackedTokenKind kind;
    uint8_t literal;
    uint32_t length;
    // Which of the recent distances a repeat takes (0 is the latest).
    uint32_t repeatIndex;
    uint32_t distance;
};

// What the model remembers besides its probabilities.
struct PackedContext {
    // The last four distances used, latest first.
    uint32_t distances[4];
    // The kinds of the last two tokens, two bits each.
    uint32_t recentKinds;
};

constexpr PackedContext kPackedContextInitial = {{1, 1, 1, 1}, 0};

// A number table codes a value of 1 or more: its bit count in unary, then the bits below the
// leading 1 from the top. The first 8 of them go down a tree per bit count (values of 13 bits and
// more share one), so frequent distances such as one row or one pattern apart get their own
// contexts; lower bits have a context per bit position.
constexpr uint32_t kPackedTreeDepth = 8;
constexpr uint32_t kPackedTreeBands = 13;
constexpr uint32_t kPackedNumberSize = 32 + kPackedTreeBands * 256 + 32;

// The probability table, by offset.
constexpr uint32_t kPackedIsMatch = 0;                             // recent kinds x position & 3
constexpr uint32_t kPackedIsRepeat = kPackedIsMatch + 16 * 4;      // recent kinds
constexpr uint32_t kPackedRepeatIndex = kPackedIsRepeat + 16;      // recent kinds x 3 steps
constexpr uint32_t kPackedLiteral = kPackedRepeatIndex + 16 * 3;   // 8 x (plain, guess 0, guess 1) x 256
constexpr uint32_t kPackedMatchLength = kPackedLiteral + 8 * 3 * 256;
constexpr uint32_t kPackedRepeatLength = kPackedMatchLength + kPackedNumberSize;  // by repeat index
constexpr uint32_t kPackedDistance = kPackedRepeatLength + 4 * kPackedNumberSize; // by length 2, 3, 4, 5+
constexpr uint32_t kPackedProbCount = kPackedDistance + 4 * kPackedNumberSize;

// Puts `distance` first and moves the ones before `index` one place back; a new distance comes in
// at index 3, so the oldest leaves. Spelled out: a loop here becomes a memmove call with clang.
inline void moveToFront(uint32_t* distances, uint32_t index, uint32_t distance)
{
    if (index > 2)
        distances[3] = distances[2];
    if (index > 1)
        distances[2] = distances[1];
    if (index > 0)
        distances[1] = distances[0];
    distances[0] = distance;
}

template <class Coder>
uint32_t codePackedNumber(Coder& coder, uint16_t* table, uint32_t value)
{
    uint32_t bits = 0;
    while (bits < 31 && coder.bit(table[bits], (value >> (bits + 1)) != 0))
        ++bits;
    uint16_t* tree = table + 32 + (bits < kPackedTreeBands ? bits : kPackedTreeBands - 1) * 256;
    uint16_t* low = table + 32 + kPackedTreeBands * 256;
    uint32_t result = 1;
    for (uint32_t k = bits; k-- > 0;) {
        const uint32_t depth = bits - 1 - k;
        uint16_t& prob = depth < kPackedTreeDepth ? tree[result] : low[k];
        result = (result << 1) | coder.bit(prob, (value >> k) & 1);
    }
    return result;
}

// One token at `position` of the unpacked bytes `history` (the bytes before `position` are
// read, and only when they exist). The unpacker gets the token filled in; the others code it.
// Distances and lengths are not checked here: the unpacker checks them before it copies.
template <class Coder>
void codePackedToken(Coder& coder, uint16_t* probs, PackedContext& context, PackedToken& token,
                     const uint8_t* history, uint32_t position)
{
    const uint32_t recent = context.recentKinds;
    if (!coder.bit(probs[kPackedIsMatch + recent * 4 + (position & 3)], token.kind != PackedLiteral)) {
        const uint32_t previous = position > 0 ? history[position - 1] : 0;
        const uint32_t distance = context.distances[0];
        const uint32_t guess = distance <= position ? history[position - distance] : 0;
        // Right after a match or repeat, the byte the latest distance points at differs from this
        // one somewhere, but often only in a few bits: it steers the bits while they agree.
        bool following = (recent & 3) != PackedLiteral;
        uint16_t* tree = probs + kPackedLiteral + (previous >> 5) * 3 * 256;
        uint32_t node = 1;
        for (uint32_t k = 8; k-- > 0;) {
            const uint32_t guessBit = (guess >> k) & 1;
            const uint32_t bit = coder.bit(tree[(following ? 256 + guessBit * 256 : 0) + node], (token.literal >> k) & 1);
            following = following && bit == guessBit;
            node = (node << 1) | bit;
        }
        token.kind = PackedLiteral;
        token.literal = static_cast<uint8_t>(node);
        context.recentKinds = ((recent << 2) | PackedLiteral) & 15;
        return;
    }
    uint32_t* distances = context.distances;
    if (coder.bit(probs[kPackedIsRepeat + recent], token.kind == PackedRepeat)) {
        uint32_t index = 0;
        while (index < 3 && coder.bit(probs[kPackedRepeatIndex + recent * 3 + index], token.repeatIndex > index))
            ++index;
        const uint32_t distance = distances[index];
        moveToFront(distances, index, distance);
        token.kind = PackedRepeat;
        token.repeatIndex = index;
        token.distance = distance;
        token.length = codePackedNumber(coder, probs + kPackedRepeatLength + index * kPackedNumberSize, token.length);
        context.recentKinds = ((recent << 2) | PackedRepeat) & 15;
        return;
    }
    // A match is 2 bytes or more; a length that wraps to 0 is left for the unpacker to refuse.
    token.kind = PackedMatch;
    token.length = codePackedNumber(coder, probs + kPackedMatchLength, token.length - 1) + 1;
    const uint32_t lengthClass = token.length - 2 < 3 ? token.length - 2 : 3;
    token.distance = codePackedNumber(coder, probs + kPackedDistance + lengthClass * kPackedNumberSize, token.distance);
    moveToFront(distances, 3, token.distance);
    context.recentKinds = ((recent << 2) | PackedMatch) & 15;
}
