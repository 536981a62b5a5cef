// Four floats side by side: one SSE register, or four plain floats that give the same bits.
#pragma once

#include <cstdint>

#include "core/simd.h"

// The portable form: each lane sees exactly the single-precision operations of the SSE form.
struct ScalarQuad {
    static constexpr uint32_t kLanes = 4;
    float v[4];

    static ScalarQuad splat(float x) { return {{x, x, x, x}}; }
    static ScalarQuad load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
    void store(float* p) const
    {
        for (int i = 0; i < 4; ++i)
            p[i] = v[i];
    }
    friend ScalarQuad operator+(ScalarQuad a, ScalarQuad b)
    {
        return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}};
    }
    friend ScalarQuad operator-(ScalarQuad a, ScalarQuad b)
    {
        return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}};
    }
    friend ScalarQuad operator*(ScalarQuad a, ScalarQuad b)
    {
        return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}};
    }
    // The SSE minimum and maximum: b wherever either is a NaN, so a NaN in b passes.
    static ScalarQuad min(ScalarQuad a, ScalarQuad b)
    {
        ScalarQuad r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = a.v[i] < b.v[i] ? a.v[i] : b.v[i];
        return r;
    }
    static ScalarQuad max(ScalarQuad a, ScalarQuad b)
    {
        ScalarQuad r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = a.v[i] > b.v[i] ? a.v[i] : b.v[i];
        return r;
    }
    // Each lane with its sign bit cleared.
    ScalarQuad magnitude() const
    {
        ScalarQuad r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = __builtin_bit_cast(float, __builtin_bit_cast(uint32_t, v[i]) & 0x7FFFFFFFu);
        return r;
    }
    // Bitwise or, and whether any bit is set: for telling +0 from every other value.
    friend ScalarQuad operator|(ScalarQuad a, ScalarQuad b)
    {
        ScalarQuad r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = __builtin_bit_cast(float, __builtin_bit_cast(uint32_t, a.v[i]) | __builtin_bit_cast(uint32_t, b.v[i]));
        return r;
    }
    bool anyBits() const
    {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits |= __builtin_bit_cast(uint32_t, v[i]);
        return bits != 0;
    }
    // Rows become columns: lane j of row i after the call is lane i of row j before it.
    static void transpose(ScalarQuad* rows)
    {
        float m[4][4];
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                m[k][r] = rows[r].v[k];
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                rows[r].v[k] = m[r][k];
    }
};

#if VELTRANE_SSE2
struct SseQuad {
    static constexpr uint32_t kLanes = 4;
    __m128 v;

    static SseQuad splat(float x) { return {_mm_set1_ps(x)}; }
    static SseQuad load(const float* p) { return {_mm_loadu_ps(p)}; }
    void store(float* p) const { _mm_storeu_ps(p, v); }
    friend SseQuad operator+(SseQuad a, SseQuad b) { return {_mm_add_ps(a.v, b.v)}; }
    friend SseQuad operator-(SseQuad a, SseQuad b) { return {_mm_sub_ps(a.v, b.v)}; }
    friend SseQuad operator*(SseQuad a, SseQuad b) { return {_mm_mul_ps(a.v, b.v)}; }
    static SseQuad min(SseQuad a, SseQuad b) { return {_mm_min_ps(a.v, b.v)}; }
    static SseQuad max(SseQuad a, SseQuad b) { return {_mm_max_ps(a.v, b.v)}; }
    SseQuad magnitude() const { return {_mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)))}; }
    friend SseQuad operator|(SseQuad a, SseQuad b) { return {_mm_or_ps(a.v, b.v)}; }
    bool anyBits() const
    {
        const __m128i bits = _mm_castps_si128(v);
        return _mm_movemask_epi8(_mm_cmpeq_epi32(bits, _mm_setzero_si128())) != 0xFFFF;
    }
    static void transpose(SseQuad* rows) { _MM_TRANSPOSE4_PS(rows[0].v, rows[1].v, rows[2].v, rows[3].v); }
};
using FastQuad = SseQuad;
#else
using FastQuad = ScalarQuad;
#endif
