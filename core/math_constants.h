// Constants of the engine's sine, cosine, base-2 exponential and logarithm, to 106 bits or more.
// Written by scripts/generate_math_tables.py; edit that script, not this file.
#pragma once

#include <cstdint>

namespace math_tables {

struct Pair {
    double hi;
    double lo;
};

// The bits of 2/pi, 32 to a word, the first word just after the binary point.
constexpr uint32_t kTwoOverPiWords[40] = {
    0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0, 0xDB629599, 0x3C439041,
    0xFE5163AB, 0xDEBBC561, 0xB7246E3A, 0x424DD2E0, 0x06492EEA, 0x09D1921C,
    0xFE1DEB1C, 0xB129A73E, 0xE88235F5, 0x2EBB4484, 0xE99C7026, 0xB45F7E41,
    0x3991D639, 0x835339F4, 0x9C845F8B, 0xBDF9283B, 0x1FF897FF, 0xDE05980F,
    0xEF2F118B, 0x5A0A6D1F, 0x6D367ECF, 0x27CB09B7, 0x4F463F66, 0x9E5FEA2D,
    0x7527BAC7, 0xEBE5F17B, 0x3D0739F7, 0x8A5292EA, 0x6BFB5FB1, 0x1F8D5D08,
    0x56033046, 0xFC7B6BAB, 0xF0CFBC20, 0x9AF4361D,
};

constexpr Pair kHalfPi = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};

// pi/128 = kPiOver128_1 + ... + kPiOver128_4 to about 2^-150; the first three have 30 bits.
constexpr double kPiOver128_1 = 0x1.921fb54800000p-6;
constexpr double kPiOver128_2 = -0x1.de973dc800000p-37;
constexpr double kPiOver128_3 = -0x1.9d9cceb800000p-68;
constexpr double kPiOver128_4 = -0x1.1fc8f8cbb5bf7p-99;
constexpr Pair kPiOver128 = {0x1.921fb54442d18p-6, 0x1.1a62633145c07p-60};
constexpr double k128OverPi = 0x1.45f306dc9c883p+5;

constexpr Pair kLn2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};
constexpr Pair kInverseLn2 = {0x1.71547652b82fep+0, 0x1.777d0ffda0d24p-56};

// The seeds of the tables built at start-up, to 192 bits after the point: a whole word, then the
// fraction, most significant word first.
constexpr uint32_t kHalfPiWords[7] = {0x00000001, 0x921FB544, 0x42D18469, 0x898CC517, 0x01B839A2, 0x52049C11, 0x14CF98E8};
constexpr uint32_t kLn2Words[7] = {0x00000000, 0xB17217F7, 0xD1CF79AB, 0xC9E3B398, 0x03F2F6AF, 0x40F34326, 0x7298B62D};
constexpr uint32_t kInverseLn2Words[7] = {0x00000001, 0x71547652, 0xB82FE177, 0x7D0FFDA0, 0xD23A7D11, 0xD6AEF551, 0xBAD2B4B1};

} // namespace math_tables
