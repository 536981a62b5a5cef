// The tables of the engine's sine, cosine, base-2 exponential and logarithm, built at start-up.
#pragma once

#include <cstdint>

#include "core/math_constants.h"

namespace math_tables {

// For a mantissa m near i/128: r, 26 bits near 128/i, and -log2(r).
struct LogEntry {
    double inverse;
    Pair minusLog;
};

// Every value is what 1500-bit arithmetic rounds it to (the tests compare them all): the hi part
// the nearest double, the lo part the nearest double to the rest.
struct Tables {
    // sin and cos of j pi/128 for j = 0 to 63, in that order.
    Pair sineCosine[64][2];
    // 2^(j/256) for j = 0 to 255.
    Pair twoToThe[256];
    // For i = 91 to 181.
    LogEntry log[91];
    // 1/n! for n = 0 to 15.
    Pair inverseFactorial[16];
    // (-1)^n/(2n)! and (-1)^n/(2n+1)! for n = 0 to 7: cos r and sin r / r as series in r^2.
    Pair cosineSeries[8];
    Pair sineSeries[8];
    // (-1)^(n+1)/n for n = 0 to 16 (entry 0 is 0): the series of log(1 + z).
    Pair logSeries[17];
    // ln2^n/n! for n = 0 to 5 (entry 0 is 0): 2^r - 1 for |r| <= 1/512.
    double expSeries[6];
    // (-1)^(n+1)/(n ln2) for n = 0 to 9 (entries 0 and 1 are 0): log2(1 + z) past its first term.
    double log2Series[10];
};

// Filled before any ordinary static constructor runs, so before main and before anything that
// could call the functions.
extern Tables tables;

// Fills `target` as `tables` is filled (a few milliseconds); for the tests.
void buildTables(Tables& target);

} // namespace math_tables
