// The maths tables, built at start-up in 224-bit fixed point from three constants: 9 KB of doubles
// that the programs then do not carry.
#include "core/math_tables.h"

namespace math_tables {

Tables tables;

namespace {

// A number below 2^32 to 192 bits after the point: limb 0 is the whole part, limb 6 the lowest
// fraction. Sums wrap around modulo 2^32, so an alternating series may pass below zero on its
// way. Every product and quotient truncates, so a series of a hundred steps is good to about
// 2^-185: 80 bits more than the lo part of a pair needs to come out rounded exactly as 1500-bit
// arithmetic rounds it.
constexpr int kLimbs = 7;

struct Fixed {
    uint32_t limb[kLimbs];
};

void setWhole(Fixed& f, uint32_t n)
{
    for (int k = 1; k < kLimbs; ++k)
        f.limb[k] = 0;
    f.limb[0] = n;
}

bool isZero(const Fixed& a)
{
    uint32_t any = 0;
    for (int k = 0; k < kLimbs; ++k)
        any |= a.limb[k];
    return any == 0;
}

// a + b, or a - b as a + ~b + 1.
void addTo(Fixed& a, const Fixed& b, bool subtract)
{
    uint64_t carry = subtract ? 1 : 0;
    for (int k = kLimbs - 1; k >= 0; --k) {
        const uint64_t sum = uint64_t(a.limb[k]) + (subtract ? ~b.limb[k] : b.limb[k]) + carry;
        a.limb[k] = static_cast<uint32_t>(sum);
        carry = sum >> 32;
    }
}

// The operations work in place: a Fixed passed by value is copied at every call on Windows.
void multiplyBy(Fixed& a, const Fixed& b)
{
    // wide[i + j + 1] takes the product of limbs i and j; wide[0] would hold 2^32 and up.
    uint32_t wide[2 * kLimbs] = {};
    for (int i = kLimbs - 1; i >= 0; --i) {
        uint64_t carry = 0;
        for (int j = kLimbs - 1; j >= 0; --j) {
            const uint64_t t = uint64_t(a.limb[i]) * b.limb[j] + wide[i + j + 1] + carry;
            wide[i + j + 1] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        wide[i] = static_cast<uint32_t>(carry);
    }
    for (int k = 0; k < kLimbs; ++k)
        a.limb[k] = wide[k + 1];
}

void multiplyBy(Fixed& a, uint32_t factor)
{
    uint64_t carry = 0;
    for (int k = kLimbs - 1; k >= 0; --k) {
        const uint64_t t = uint64_t(a.limb[k]) * factor + carry;
        a.limb[k] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
}

void divideBy(Fixed& a, uint32_t divisor)
{
    uint64_t rest = 0;
    for (int k = 0; k < kLimbs; ++k) {
        const uint64_t part = (rest << 32) | a.limb[k];
        a.limb[k] = static_cast<uint32_t>(part / divisor);
        rest = part % divisor;
    }
}

// Sum over n of x^(first + step n) / (first + step n)!, the terms alternating in sign when asked:
// sine, cosine and the exponential. first is 0 or 1; x is below 2, so the terms fall to zero.
void taylor(Fixed& sum, const Fixed& x, uint32_t first, uint32_t step, bool alternate)
{
    Fixed term;
    setWhole(term, 1);
    if (first == 1)
        term = x;
    sum = term;
    bool negative = false;
    for (uint32_t k = first;;) {
        for (uint32_t s = 0; s < step; ++s) {
            multiplyBy(term, x);
            divideBy(term, ++k);
        }
        if (isZero(term))
            return;
        negative = alternate && !negative;
        addTo(sum, term, negative);
    }
}

// x = seed j / parts, for the j-th entry of a table.
void stepOf(Fixed& x, const uint32_t (&seed)[kLimbs], uint32_t j, uint32_t parts)
{
    for (int k = 0; k < kLimbs; ++k)
        x.limb[k] = seed[k];
    multiplyBy(x, j);
    divideBy(x, parts);
}

double powerOfTwo(int n)
{
    return __builtin_bit_cast(double, static_cast<uint64_t>(n + 1023) << 52);
}

struct Rounded {
    double value;
    bool up;      // rounded away from zero
    int lastBit;  // the last bit kept, counted from the top of limb 0
};

// The nearest double, ties to even.
Rounded nearest(const Fixed& a)
{
    int k = 0;
    while (k < kLimbs && a.limb[k] == 0)
        ++k;
    if (k == kLimbs)
        return {0.0, false, 0};
    auto limb = [&a](int i) -> uint64_t { return i < kLimbs ? a.limb[i] : 0u; };
    const int lead = 31 - __builtin_clz(a.limb[k]);
    // The 64 bits from the leading one down, and whether any bit below them is set.
    const uint64_t head = (limb(k) << (63 - lead)) | (limb(k + 1) << (31 - lead)) | (limb(k + 2) >> (lead + 1));
    bool sticky = (limb(k + 2) & ((uint64_t(1) << (lead + 1)) - 1)) != 0;
    for (int i = k + 3; i < kLimbs; ++i)
        sticky = sticky || a.limb[i] != 0;
    uint64_t mantissa = head >> 11;
    const uint64_t below = head & 0x7FFu;
    const bool up = below > 0x400u || (below == 0x400u && (sticky || (mantissa & 1) != 0));
    mantissa += up ? 1 : 0;
    const double value = static_cast<double>(static_cast<int64_t>(mantissa)) * powerOfTwo(lead - 32 * k - 52);
    return {value, up, 32 * k + 31 - lead + 52};
}

// The value with the given sign as hi + lo, each rounded to nearest; a zero part stays +0.
Pair toPair(const Fixed& a, bool negative)
{
    const Rounded hi = nearest(a);
    if (hi.value == 0.0)
        return {0.0, 0.0};
    // What hi leaves over: the bits below its last one, or, rounded up, one unit of that last bit
    // less them.
    Fixed rest = a;
    for (int k = 0; k < kLimbs; ++k) {
        const int keep = 32 * (k + 1) - (hi.lastBit + 1);
        if (keep <= 0)
            rest.limb[k] = 0;
        else if (keep < 32)
            rest.limb[k] &= (1u << keep) - 1;
    }
    if (hi.up) {
        Fixed unit = {};
        unit.limb[hi.lastBit / 32] = 1u << (31 - hi.lastBit % 32);
        addTo(unit, rest, true);
        rest = unit;
    }
    const double lo = nearest(rest).value;
    const bool loNegative = negative != hi.up;
    return {negative ? -hi.value : hi.value, lo == 0.0 ? 0.0 : (loNegative ? -lo : lo)};
}

double toDouble(const Fixed& a, bool negative)
{
    const double value = nearest(a).value;
    return negative ? -value : value;
}

// -log2(r) for r = 2^-shift scaled: ln(r) = 2 atanh(u) with u = (r - 1)/(r + 1), |u| < 0.18.
Pair minusBinaryLog(uint32_t scaled, uint32_t shift)
{
    const uint32_t one = 1u << shift;
    const bool above = scaled > one;
    Fixed u;
    setWhole(u, above ? scaled - one : one - scaled);
    divideBy(u, scaled + one);
    Fixed u2 = u;
    multiplyBy(u2, u);
    Fixed power = u;
    Fixed sum = u;
    for (uint32_t n = 3; !isZero(power); n += 2) {
        multiplyBy(power, u2);
        Fixed term = power;
        divideBy(term, n);
        addTo(sum, term, false);
    }
    stepOf(u, kInverseLn2Words, 2, 1);
    multiplyBy(sum, u);
    return toPair(sum, above);
}

struct Builder {
    Builder() { buildTables(tables); }
};

// Built before every ordinary static constructor: nothing can call the functions earlier.
__attribute__((init_priority(101))) Builder builder;

} // namespace

void buildTables(Tables& target)
{
    Fixed x;
    Fixed value;
    for (uint32_t j = 0; j < 64; ++j) {
        stepOf(x, kHalfPiWords, j, 64);
        taylor(value, x, 1, 2, true);
        target.sineCosine[j][0] = toPair(value, false);
        taylor(value, x, 0, 2, true);
        target.sineCosine[j][1] = toPair(value, false);
    }
    for (uint32_t j = 0; j < 256; ++j) {
        stepOf(x, kLn2Words, j, 256);
        taylor(value, x, 0, 1, false);
        target.twoToThe[j] = toPair(value, false);
    }
    for (uint32_t i = 91; i < 182; ++i) {
        // r: 128/i rounded to 26 bits, ties to even: 2^25 <= r 2^shift < 2^26.
        const uint32_t shift = i > 128 ? 26 : 25;
        const uint64_t numerator = uint64_t(128) << shift;
        uint32_t scaled = static_cast<uint32_t>(numerator / i);
        const uint64_t twiceRest = 2 * (numerator % i);
        if (twiceRest > i || (twiceRest == i && (scaled & 1) != 0))
            ++scaled;
        target.log[i - 91] = {static_cast<double>(scaled) * powerOfTwo(-static_cast<int>(shift)),
                              minusBinaryLog(scaled, shift)};
    }
    // 1/n!, then ln2^n/n!, then 1/n and 1/(n ln2), each from the one before or from the seed.
    setWhole(value, 1);
    for (uint32_t n = 0; n < 16; ++n) {
        if (n > 0)
            divideBy(value, n);
        target.inverseFactorial[n] = toPair(value, false);
        const bool negative = (n / 2) % 2 != 0;
        (n % 2 == 0 ? target.cosineSeries : target.sineSeries)[n / 2] = toPair(value, negative);
    }
    setWhole(value, 1);
    target.expSeries[0] = 0.0;
    for (uint32_t n = 1; n < 6; ++n) {
        stepOf(x, kLn2Words, 1, n);
        multiplyBy(value, x);
        target.expSeries[n] = toDouble(value, false);
    }
    target.logSeries[0] = {0.0, 0.0};
    target.log2Series[0] = 0.0;
    target.log2Series[1] = 0.0;
    for (uint32_t n = 1; n < 17; ++n) {
        setWhole(value, 1);
        divideBy(value, n);
        target.logSeries[n] = toPair(value, n % 2 == 0);
        if (n >= 2 && n < 10) {
            stepOf(x, kInverseLn2Words, 1, n);
            target.log2Series[n] = toDouble(x, n % 2 == 0);
        }
    }
}

} // namespace math_tables
