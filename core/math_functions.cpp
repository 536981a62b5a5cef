// Sine, cosine, base-2 exponential and logarithm in plain double arithmetic, and the exact remainder.
//
// Each function first evaluates a fast approximation carried as an unevaluated sum hi + lo with a
// known error bound. When hi + lo plus or minus that bound rounds to one double, that double is
// the correctly rounded result. Otherwise (a fraction of a percent of arguments) the same steps
// run again in double-double arithmetic, good to about 2^-100, and that result is rounded.
// Nothing here may be fused or widened: the engine is built with -ffp-contract=off and SSE2 or
// WebAssembly doubles, where every operation below rounds exactly once.
#include "core/math_functions.h"

#include "core/math_tables.h"

namespace {

using math_tables::Pair;

double fromBits(uint64_t bits) { return ieee::bitCast<double>(bits); }
uint64_t bitsOf(double x) { return ieee::bitCast<uint64_t>(x); }

// 2^n for n in [-1022, 1023].
double powerOfTwo(int n) { return fromBits(static_cast<uint64_t>(n + 1023) << 52); }

// a + b exactly, as the rounded sum and its error.
Pair twoSum(double a, double b)
{
    const double s = a + b;
    const double bPart = s - a;
    const double aPart = s - bPart;
    return {s, (a - aPart) + (b - bPart)};
}

// The same when |a| >= |b| or a is 0.
Pair fastTwoSum(double a, double b)
{
    const double s = a + b;
    return {s, b - (s - a)};
}

// a as two halves of at most 26 bits each, so that products of halves are exact.
Pair split(double a)
{
    const double c = 134217729.0 * a;
    const double hi = c - (c - a);
    return {hi, a - hi};
}

// a b exactly, as the rounded product and its error (no fused multiply-add to lean on).
Pair twoProduct(double a, double b)
{
    const double p = a * b;
    const Pair as = split(a);
    const Pair bs = split(b);
    const double error = ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo;
    return {p, error};
}

Pair add(Pair a, Pair b)
{
    const Pair s = twoSum(a.hi, b.hi);
    const Pair t = twoSum(a.lo, b.lo);
    Pair u = fastTwoSum(s.hi, s.lo + t.hi);
    return fastTwoSum(u.hi, u.lo + t.lo);
}

Pair multiply(Pair a, Pair b)
{
    const Pair p = twoProduct(a.hi, b.hi);
    return fastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

Pair negate(Pair a) { return {-a.hi, -a.lo}; }

// Evaluates sum coefficients[n] t^n for n = first to last by Horner's rule in double-double.
Pair series(const Pair* coefficients, int first, int last, Pair t)
{
    Pair sum = coefficients[last];
    for (int n = last - 1; n >= first; --n)
        sum = add(multiply(sum, t), coefficients[n]);
    return sum;
}

// hi + lo is within error of the true value. When every value in that interval rounds to the same
// double, stores it and says so.
bool roundsSafely(double hi, double lo, double error, double& result)
{
    const double up = hi + (lo + error);
    const double down = hi + (lo - error);
    result = up;
    return up == down;
}

// ---- Sine and cosine ----

struct Reduced {
    Pair y;            // |y| <= pi/256 (a hair more), to about 2^-100 relative
    uint32_t eighths;  // x = eighths pi/128 + y modulo 2 pi; only the low 8 bits count
};

struct QuarterTurns {
    Pair y;            // |y| <= pi/4
    uint32_t quadrant; // x = quadrant pi/2 + y modulo 2 pi
};

// Payne and Hanek's reduction for |x| >= 2^19: the bits of 2/pi that matter for x are multiplied
// out in 32-bit words, so the reduced argument keeps well over 106 good bits however large x is.
QuarterTurns reduceHuge(double x)
{
    const uint64_t bits = bitsOf(x) & 0x7FFFFFFFFFFFFFFFull;
    const int e = static_cast<int>(bits >> 52) - 1075; // |x| = mantissa 2^e
    const uint64_t mantissa = (bits & 0x000FFFFFFFFFFFFFull) | 0x0010000000000000ull;
    // Words before first only add multiples of 4 quarter turns; eight words are kept after it.
    const int first = e < 2 ? 0 : (e - 2) / 32;
    constexpr int kWords = 8;
    uint32_t product[kWords + 2] = {};
    const uint32_t m[2] = {static_cast<uint32_t>(mantissa), static_cast<uint32_t>(mantissa >> 32)};
    for (int half = 0; half < 2; ++half) {
        uint64_t carry = 0;
        for (int t = 0; t < kWords; ++t) {
            const uint64_t word = math_tables::kTwoOverPiWords[first + kWords - 1 - t];
            const uint64_t sum = static_cast<uint64_t>(m[half]) * word + product[t + half] + carry;
            product[t + half] = static_cast<uint32_t>(sum);
            carry = sum >> 32;
        }
        for (int t = kWords + half; carry != 0 && t < kWords + 2; ++t) {
            const uint64_t sum = static_cast<uint64_t>(product[t]) + carry;
            product[t] = static_cast<uint32_t>(sum);
            carry = sum >> 32;
        }
    }
    // x 2/pi = product 2^-point; point >= 223.
    const int point = 32 * (first + kWords) - e;
    auto bitsAt = [&product](int position) -> uint32_t {
        // The 32 bits of the product from bit position upwards.
        const int word = position >= 0 ? position / 32 : -((31 - position) / 32);
        const int shift = position - 32 * word;
        auto limb = [&product](int i) -> uint64_t { return i >= 0 && i < kWords + 2 ? product[i] : 0u; };
        const uint64_t pair = limb(word) | (limb(word + 1) << 32);
        return static_cast<uint32_t>(pair >> shift);
    };
    uint32_t quadrant = bitsAt(point) & 3u;
    uint32_t fraction[6];
    for (int k = 0; k < 6; ++k)
        fraction[k] = bitsAt(point - 32 * (k + 1));
    bool negative = false;
    if (fraction[0] & 0x80000000u) {
        // Past half a quadrant: take the next quadrant and the fraction minus 1, negated exactly.
        ++quadrant;
        negative = true;
        uint64_t borrow = 1;
        for (int k = 5; k >= 0; --k) {
            const uint64_t v = static_cast<uint64_t>(~fraction[k]) + borrow;
            fraction[k] = static_cast<uint32_t>(v);
            borrow = v >> 32;
        }
    }
    int lead = 0;
    while (lead < 6 && fraction[lead] == 0)
        ++lead;
    Pair f = {0.0, 0.0};
    for (int k = lead; k < lead + 4 && k < 6; ++k)
        f = add(f, {static_cast<double>(fraction[k]) * powerOfTwo(-32 * (k + 1)), 0.0});
    Pair y = multiply(f, math_tables::kHalfPi);
    if (negative)
        y = negate(y);
    if (x < 0.0) {
        y = negate(y);
        quadrant = 0u - quadrant;
    }
    return {y, quadrant & 3u};
}

Reduced reduce(double x)
{
    if (absoluteOf(x) >= 0x1p16) {
        // Split the quarter turn further into steps of pi/128, in double-double.
        const QuarterTurns q = reduceHuge(x);
        const double j = nearestEvenOf(q.y.hi * math_tables::k128OverPi);
        const Pair y = add(q.y, negate(multiply(math_tables::kPiOver128, Pair{j, 0.0})));
        return {y, q.quadrant * 64u + static_cast<uint32_t>(static_cast<int32_t>(j))};
    }
    // Cody and Waite with pi/128 in four parts: k times each of the first three is exact for
    // k < 2^23, and x - k p1 is exact because the two are within a factor of two. Adding 1.5 2^52
    // rounds x 128/pi to a whole number (ties to even) in its low bits.
    const double shifted = x * math_tables::k128OverPi + 0x1.8p52;
    const double k = shifted - 0x1.8p52;
    const uint32_t eighths = static_cast<uint32_t>(bitsOf(shifted));
    const double y1 = x - k * math_tables::kPiOver128_1;
    const Pair c = fastTwoSum(k * math_tables::kPiOver128_2, k * math_tables::kPiOver128_3);
    const Pair y = twoSum(y1, -c.hi);
    return {{y.hi, (y.lo - c.lo) - k * math_tables::kPiOver128_4}, eighths};
}

// (hi + lo) 2^n rounded once, for hi + lo in [0.99, 2) and n in [-1075, 1024].
double scaleRounded(Pair value, int n)
{
    if (n > 1023)
        return (value.hi + value.lo) * 2.0 * 0x1p1023;
    if (n >= -1021 || (n == -1022 && value.hi >= 1.0))
        return (value.hi + value.lo) * powerOfTwo(n);
    // A subnormal result lies on the grid of 2^-1074. Adding the bias, 2^-1022 scaled by 2^-n so
    // that nothing is lost yet, makes the addition round on that grid, once; taking the bias away
    // and scaling back are exact.
    const double bias = powerOfTwo(-1022 - n);
    const Pair s = twoSum(bias, value.hi);
    const double rounded = s.hi + (s.lo + value.lo);
    return (rounded - bias) * powerOfTwo(n + 1022) * 0x1p-1022;
}

// The slow paths stay out of line, so that the fast ones keep their registers.
#if defined(__GNUC__)
#define VELTRANE_COLD __attribute__((noinline, cold))
#else
#define VELTRANE_COLD
#endif

// A + B sin(r) + ... as above, in double-double.
VELTRANE_COLD double sineAccurately(Pair a, Pair b, Pair r)
{
    const Pair r2 = multiply(r, r);
    const Pair cosR = series(math_tables::tables.cosineSeries, 0, 7, r2);
    const Pair sinR = multiply(series(math_tables::tables.sineSeries, 0, 7, r2), r);
    const Pair accurate = add(multiply(a, cosR), multiply(b, sinR));
    return accurate.hi + accurate.lo;
}

// t 2^r 2^n in double-double, rounded once.
VELTRANE_COLD double twoToTheAccurately(Pair t, double r, int n)
{
    const Pair u = multiply(math_tables::kLn2, Pair{r, 0.0});
    return scaleRounded(multiply(t, series(math_tables::tables.inverseFactorial, 0, 11, u)), n);
}

// e - log2(r) + log2(1 + z) in double-double.
VELTRANE_COLD double binaryLogAccurately(int e, Pair minusLog, Pair z)
{
    const Pair logOnePlusZ = multiply(series(math_tables::tables.logSeries, 1, 16, z), z);
    Pair accurate = multiply(logOnePlusZ, math_tables::kInverseLn2);
    accurate = add(accurate, minusLog);
    accurate = add(accurate, {static_cast<double>(e), 0.0});
    return accurate.hi + accurate.lo;
}

double withSign(double x, uint64_t sign) { return fromBits(bitsOf(x) ^ sign); }

// sin(eighths pi/128 + y) for |y| <= pi/256 + a little, correctly rounded.
//
// With a = j pi/128 from the table (j the low 6 bits of eighths) and the quadrant above them:
//   sin(a + y) = S + C y + S (cos y - 1) + C (sin y - y)
//   cos(a + y) = C - S y + C (cos y - 1) - S (sin y - y)
// both of the form A + B y + A (cos y - 1) + B (sin y - y). The quadrant picks A, B and the sign
// of the result without branches: it follows the argument, which the branch predictor cannot.
double sineOfEighths(Pair y, uint32_t eighths)
{
    const uint32_t odd = (eighths >> 6) & 1u;
    const uint64_t resultSign = static_cast<uint64_t>((eighths >> 7) & 1u) << 63;
    const uint64_t bSign = static_cast<uint64_t>(odd) << 63;
    const Pair* entry = math_tables::tables.sineCosine[eighths & 63u];
    const Pair a = entry[odd];
    const Pair b = {withSign(entry[odd ^ 1u].hi, bSign), withSign(entry[odd ^ 1u].lo, bSign)};

    const double y2 = y.hi * y.hi;
    const double y4 = y2 * y2;
    const double cosMinusOne = (y2 * -0.5 + y4 * ((0x1.5555555555555p-5 + y2 * -0x1.6c16c16c16c17p-10) + y4 * 0x1.a01a01a01a01ap-16))
                               - y.hi * y.lo;
    const double sinMinusY = (y.hi * y2) * ((-0x1.5555555555555p-3 + y2 * 0x1.1111111111111p-7) + y4 * -0x1.a01a01a01a01ap-13);
    const Pair by = twoProduct(b.hi, y.hi);
    const Pair lead = twoSum(a.hi, by.hi);
    const double small = ((a.lo + by.lo) + (b.hi * y.lo + b.lo * y.hi)) + (a.hi * cosMinusOne + b.hi * sinMinusY);
    const Pair sum = fastTwoSum(lead.hi, lead.lo + small);

    double result;
    if (!roundsSafely(sum.hi, sum.lo, absoluteOf(sum.hi) * 0x1p-64, result))
        result = sineAccurately(a, b, fastTwoSum(y.hi, y.lo));
    return withSign(result, resultSign);
}

} // namespace

double sine(double x)
{
    const double size = absoluteOf(x);
    // Below 2^-26, x - x^3/6 rounds to x (this keeps the sign of zero too).
    if (size < 0x1p-26)
        return x;
    if (!(size <= 0x1.fffffffffffffp+1023))
        return x - x;
    const Reduced reduced = reduce(x);
    return sineOfEighths(reduced.y, reduced.eighths);
}

double cosine(double x)
{
    const double size = absoluteOf(x);
    if (size < 0x1p-27)
        return 1.0;
    if (!(size <= 0x1.fffffffffffffp+1023))
        return x - x;
    const Reduced reduced = reduce(x);
    return sineOfEighths(reduced.y, reduced.eighths + 64u);
}

// ---- Base-2 exponential ----

double twoToThe(double x)
{
    if (x != x)
        return x + x;
    if (x >= 1024.0)
        return 0x1p1023 * 2.0;
    if (x <= -1075.0)
        return 0.0;
    if (absoluteOf(x) < 0x1p-54)
        return 1.0;
    // x = k/256 + r with |r| <= 1/512; 2^x = 2^(k >> 8) 2^((k & 255)/256) 2^r.
    const double k = nearestEvenOf(x * 256.0);
    const double r = x - k * 0.00390625;
    const int32_t whole = static_cast<int32_t>(k);
    const Pair t = math_tables::tables.twoToThe[whole & 255];
    const int n = whole >> 8;
    const double* e = math_tables::tables.expSeries;
    const double p = r * (e[1] + r * (e[2] + r * (e[3] + r * (e[4] + r * e[5]))));
    const Pair sum = fastTwoSum(t.hi, t.lo + t.hi * p);
    double result;
    if (n >= -1021 && n <= 1023 && roundsSafely(sum.hi, sum.lo, sum.hi * 0x1p-60, result))
        return result * powerOfTwo(n);
    return twoToTheAccurately(t, r, n);
}

// ---- Base-2 logarithm ----

double binaryLog(double x)
{
    uint64_t bits = bitsOf(x);
    int e = 0;
    if (bits - 0x0010000000000000ull >= 0x7FE0000000000000ull) {
        // Zero, subnormal, negative, infinite or NaN.
        if (x != x)
            return x + x;
        if (x == 0.0)
            return -0x1p1023 * 2.0;
        if (x < 0.0)
            return (x - x) / (x - x);
        if (bits == 0x7FF0000000000000ull)
            return x;
        x *= 0x1p54;
        bits = bitsOf(x);
        e = -54;
    }
    // x = 2^e m with m in [sqrt(1/2), sqrt(2)), the exponent counted from the bits of sqrt(1/2) so
    // that no branch depends on the mantissa; then m r = 1 + z with r from the table, |z| < 2^-7.5.
    const int64_t shifted = static_cast<int64_t>(bits - 0x3FE6A09E667F3BCDull) >> 52;
    e += static_cast<int>(shifted);
    const double m = fromBits(bits - (static_cast<uint64_t>(shifted) << 52));
    const int i = static_cast<int>(nearestEvenOf(m * 128.0));
    const math_tables::LogEntry& entry = math_tables::tables.log[i - 91];
    // m = mHigh + mLow with 26 and 27 bits; each times the 26-bit r is exact, and so is mHigh r - 1.
    const double mHigh = fromBits(bitsOf(m) & ~((1ull << 27) - 1));
    const double mLow = m - mHigh;
    const Pair z = twoSum(mHigh * entry.inverse - 1.0, mLow * entry.inverse);

    const Pair& inverseLn2 = math_tables::kInverseLn2;
    const double* q = math_tables::tables.log2Series;
    const double zh = z.hi;
    const double z2 = zh * zh;
    const double z4 = z2 * z2;
    const double tail = z2 * ((q[2] + zh * q[3]) + z2 * (q[4] + zh * q[5]) + z4 * ((q[6] + zh * q[7]) + z2 * (q[8] + zh * q[9])))
                        + 2.0 * q[2] * zh * z.lo;
    const Pair lead = twoProduct(zh, inverseLn2.hi);
    const double small = lead.lo + zh * inverseLn2.lo + z.lo * inverseLn2.hi + tail;
    const Pair whole = twoSum(static_cast<double>(e), entry.minusLog.hi);
    const Pair upper = twoSum(whole.hi, lead.hi);
    const Pair sum = fastTwoSum(upper.hi, upper.lo + (whole.lo + entry.minusLog.lo + small));
    double result;
    if (roundsSafely(sum.hi, sum.lo, absoluteOf(zh) * 0x1p-60 + absoluteOf(sum.hi) * 0x1p-100, result))
        return result;
    return binaryLogAccurately(e, entry.minusLog, z);
}

// ---- Remainder ----

namespace {

template <typename T>
T exactRemainder(T x, T y)
{
    using Bits = typename ieee::Format<T>::Bits;
    constexpr int kMantissaBits = ieee::Format<T>::kMantissaBits;
    constexpr Bits kImplicit = Bits(1) << kMantissaBits;
    constexpr Bits kInfinity = Bits((ieee::Format<T>::kBias << 1) + 1) << kMantissaBits;
    const Bits sign = ieee::bitCast<Bits>(x) & ieee::kSignBit<T>;
    const Bits bx = ieee::bitCast<Bits>(x) & ~ieee::kSignBit<T>;
    const Bits by = ieee::bitCast<Bits>(y) & ~ieee::kSignBit<T>;
    if (by == 0 || bx >= kInfinity || by > kInfinity)
        return (x * y) / (x * y);
    if (bx < by)
        return x;
    if (bx == by)
        return ieee::bitCast<T>(sign);
    // |x| = mx 2^ex and |y| = my 2^ey on a common scale (a subnormal counts as exponent 1).
    int ex = static_cast<int>(bx >> kMantissaBits);
    int ey = static_cast<int>(by >> kMantissaBits);
    uint64_t mx = bx & (kImplicit - 1);
    uint64_t my = by & (kImplicit - 1);
    if (ex == 0)
        ex = 1;
    else
        mx |= kImplicit;
    if (ey == 0)
        ey = 1;
    else
        my |= kImplicit;
    // (mx 2^(ex - ey)) mod my, a few bits at a time so that nothing leaves 64 bits.
    constexpr int kStep = 63 - kMantissaBits - 1;
    uint64_t r = mx % my;
    for (int d = ex - ey; d > 0 && r != 0;) {
        const int s = d < kStep ? d : kStep;
        r = (r << s) % my;
        d -= s;
    }
    if (r == 0)
        return ieee::bitCast<T>(sign);
    int shift = __builtin_clzll(r) - (63 - kMantissaBits);
    if (shift > ey - 1)
        shift = ey - 1;
    r <<= shift;
    ey -= shift;
    if ((r & kImplicit) == 0)
        ey = 0;
    return ieee::bitCast<T>(static_cast<Bits>(sign | (static_cast<Bits>(ey) << kMantissaBits) | (r & (kImplicit - 1))));
}

} // namespace

float remainderOf(float x, float y) { return exactRemainder(x, y); }
double remainderOf(double x, double y) { return exactRemainder(x, y); }
