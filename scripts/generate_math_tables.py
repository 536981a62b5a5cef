#!/usr/bin/env python3
"""Writes the constants of core/math_functions.cpp from 1500-bit arithmetic: core/math_constants.h,
which the engine carries, and tests/core/math_tables_reference.h, the tables that core/math_tables.cpp
builds at start-up from a few of those constants, as the tests expect them bit for bit.

Needs python3-mpmath; run from the repository root. The output is committed, so builds never run it.
"""
import mpmath
from mpmath import mpf

mpmath.mp.prec = 1500


def hexDouble(v):
    return float(v).hex()


def pair(v):
    hi = float(v)
    lo = float(v - mpf(hi))
    return hi, lo


def roundBits(v, bits):
    # v rounded to the nearest number with at most `bits` significant bits.
    e = int(mpmath.floor(mpmath.log(abs(v), 2)))
    scale = mpf(2) ** (bits - 1 - e)
    return mpmath.nint(v * scale) / scale


def ddLiteral(v):
    hi, lo = pair(v)
    return "{%s, %s}" % (hi.hex(), lo.hex())



pi = mpmath.pi
halfPi = pi / 2
ln2 = mpmath.log(2)

# ---- core/math_constants.h ----

out = []
w = out.append
w("// Constants of the engine's sine, cosine, base-2 exponential and logarithm, to 106 bits or more.")
w("// Written by scripts/generate_math_tables.py; edit that script, not this file.")
w("#pragma once")
w("")
w("#include <cstdint>")
w("")
w("namespace math_tables {")
w("")
w("struct Pair {")
w("    double hi;")
w("    double lo;")
w("};")
w("")

# 2/pi as 32-bit words, most significant first: 2/pi = sum words[j] * 2^(-32 (j + 1)).
frac = 2 / pi
words = []
for _ in range(40):
    frac *= 2 ** 32
    word = int(mpmath.floor(frac))
    words.append(word)
    frac -= word
w("// The bits of 2/pi, 32 to a word, the first word just after the binary point.")
w("constexpr uint32_t kTwoOverPiWords[%d] = {" % len(words))
for i in range(0, len(words), 6):
    w("    " + ", ".join("0x%08X" % x for x in words[i:i + 6]) + ",")
w("};")
w("")
w("constexpr Pair kHalfPi = %s;" % ddLiteral(halfPi))
w("")

# pi/128 in four parts: the first three with 30 significant bits, so k times each is exact for k < 2^23.
rest = pi / 128
parts = []
for bits in (30, 30, 30, 53):
    p = roundBits(rest, bits)
    parts.append(p)
    rest -= p
w("// pi/128 = kPiOver128_1 + ... + kPiOver128_4 to about 2^-150; the first three have 30 bits.")
for i, p in enumerate(parts):
    w("constexpr double kPiOver128_%d = %s;" % (i + 1, hexDouble(p)))
w("constexpr Pair kPiOver128 = %s;" % ddLiteral(pi / 128))
w("constexpr double k128OverPi = %s;" % hexDouble(128 / pi))
w("")
w("constexpr Pair kLn2 = %s;" % ddLiteral(ln2))
w("constexpr Pair kInverseLn2 = %s;" % ddLiteral(1 / ln2))
w("")


def fixedWords(v):
    # v as the fixed-point numbers of core/math_tables.cpp: a whole 32-bit word, then six words of
    # fraction, truncated.
    whole = int(mpmath.floor(v))
    frac = v - whole
    result = [whole]
    for _ in range(6):
        frac *= 2 ** 32
        word = int(mpmath.floor(frac))
        result.append(word)
        frac -= word
    return "{" + ", ".join("0x%08X" % x for x in result) + "}"


w("// The seeds of the tables built at start-up, to 192 bits after the point: a whole word, then the")
w("// fraction, most significant word first.")
w("constexpr uint32_t kHalfPiWords[7] = %s;" % fixedWords(halfPi))
w("constexpr uint32_t kLn2Words[7] = %s;" % fixedWords(ln2))
w("constexpr uint32_t kInverseLn2Words[7] = %s;" % fixedWords(1 / ln2))
w("")
w("} // namespace math_tables")
open("core/math_constants.h", "w").write("\n".join(out) + "\n")

# ---- tests/core/math_tables_reference.h ----

out = []
w = out.append
w("// The tables core/math_tables.cpp builds at start-up, as 1500-bit arithmetic gives them.")
w("// Written by scripts/generate_math_tables.py; edit that script, not this file.")
w("#pragma once")
w("")
w("#include \"core/math_tables.h\"")
w("")
w("namespace math_reference {")
w("")
w("using math_tables::LogEntry;")
w("using math_tables::Pair;")
w("")
w("// sin and cos of j pi/128 for j = 0 to 63, in that order.")
w("constexpr Pair kSineCosine[64][2] = {")
for i in range(64):
    a = mpf(i) * pi / 128
    w("    {%s, %s}," % (ddLiteral(mpmath.sin(a)), ddLiteral(mpmath.cos(a))))
w("};")
w("")
w("// 2^(j/256) for j = 0 to 255.")
w("constexpr Pair kTwoToThe[256] = {")
for j in range(256):
    w("    %s," % ddLiteral(mpf(2) ** (mpf(j) / 256)))
w("};")
w("")
w("// For a mantissa m near i/128, i = 91 to 181: r, 26 bits near 128/i, and -log2(r).")
w("constexpr LogEntry kLogTable[91] = {")
for i in range(91, 182):
    r = roundBits(mpf(128) / i, 26)
    w("    {%s, %s}," % (hexDouble(r), ddLiteral(-mpmath.log(r, 2))))
w("};")
w("")
w("// 1/n! for n = 0 to 15.")
w("constexpr Pair kInverseFactorial[16] = {")
for n in range(16):
    w("    %s," % ddLiteral(1 / mpmath.factorial(n)))
w("};")
w("// (-1)^n/(2n)! and (-1)^n/(2n+1)! for n = 0 to 7: cos r and sin r / r as series in r^2.")
w("constexpr Pair kCosineSeries[8] = {")
for n in range(8):
    w("    %s," % ddLiteral(mpf((-1) ** n) / mpmath.factorial(2 * n)))
w("};")
w("constexpr Pair kSineSeries[8] = {")
for n in range(8):
    w("    %s," % ddLiteral(mpf((-1) ** n) / mpmath.factorial(2 * n + 1)))
w("};")
w("// (-1)^(n+1)/n for n = 0 to 16 (entry 0 unused): the series of log(1 + z).")
w("constexpr Pair kLogSeries[17] = {")
w("    {0.0, 0.0},")
for n in range(1, 17):
    w("    %s," % ddLiteral(mpf((-1) ** (n + 1)) / n))
w("};")
w("// ln2^n/n! for n = 1 to 5: 2^r - 1 for |r| <= 1/512.")
w("constexpr double kExpSeries[6] = {0.0, %s};" % ", ".join(hexDouble(ln2 ** n / mpmath.factorial(n)) for n in range(1, 6)))
w("// (-1)^(n+1)/(n ln2) for n = 0 to 9 (entries 0 and 1 unused): log2(1 + z) past its first term.")
w("constexpr double kLog2Series[10] = {0.0, 0.0, %s};" % ", ".join(hexDouble(mpf((-1) ** (n + 1)) / (n * ln2)) for n in range(2, 10)))
w("")
w("} // namespace math_reference")
open("tests/core/math_tables_reference.h", "w").write("\n".join(out) + "\n")
