// The maths tables built at start-up against the ones 1500-bit arithmetic gives, bit for bit: with
// the same tables the functions give the same bits as when the tables were compiled in.
#include "core/math_tables.h"

#include <cstring>
#include <gtest/gtest.h>

#include "tests/core/math_tables_reference.h"

namespace {

template <typename T, size_t N>
void expectSameBits(const char* name, const T (&built)[N], const T (&expected)[N])
{
    for (size_t i = 0; i < N; ++i)
        EXPECT_EQ(std::memcmp(&built[i], &expected[i], sizeof(T)), 0) << name << "[" << i << "]";
}

void expectReferenceTables(const math_tables::Tables& built)
{
    using namespace math_reference;
    for (size_t j = 0; j < 64; ++j)
        expectSameBits("sineCosine", built.sineCosine[j], kSineCosine[j]);
    expectSameBits("twoToThe", built.twoToThe, kTwoToThe);
    expectSameBits("log", built.log, kLogTable);
    expectSameBits("inverseFactorial", built.inverseFactorial, kInverseFactorial);
    expectSameBits("cosineSeries", built.cosineSeries, kCosineSeries);
    expectSameBits("sineSeries", built.sineSeries, kSineSeries);
    expectSameBits("logSeries", built.logSeries, kLogSeries);
    expectSameBits("expSeries", built.expSeries, kExpSeries);
    expectSameBits("log2Series", built.log2Series, kLog2Series);
}

// The tables the functions read were built before main.
TEST(MathTables, TheProcessTablesAreThoseOf1500BitArithmetic)
{
    expectReferenceTables(math_tables::tables);
}

// Built again over garbage, every entry (the zeros too) comes out the same.
TEST(MathTables, BuildingOverAnyContentGivesTheSameTables)
{
    auto* fresh = new math_tables::Tables;
    std::memset(static_cast<void*>(fresh), 0xA5, sizeof *fresh);
    math_tables::buildTables(*fresh);
    expectReferenceTables(*fresh);
    delete fresh;
}

} // namespace
