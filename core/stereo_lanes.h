// Left and right side by side: one SSE register, or two plain floats that give the same bits.
#pragma once

#include "core/simd.h"

struct StereoPair {
    float left;
    float right;
};

// The portable form. Each lane sees exactly the single-precision operations of the SSE form,
// so the two agree bit for bit (contraction into fused multiply-adds is off for the whole build).
struct ScalarLanes {
    float l;
    float r;

    static ScalarLanes splat(float v) { return {v, v}; }
    static ScalarLanes load(const float* left, const float* right) { return {*left, *right}; }
    static ScalarLanes load(const StereoPair& pair) { return {pair.left, pair.right}; }
    void store(float* left, float* right) const
    {
        *left = l;
        *right = r;
    }
    void store(StereoPair& pair) const
    {
        pair.left = l;
        pair.right = r;
    }
    // The other channel in the same lane, for mixing each side with the opposite one.
    ScalarLanes swapped() const { return {r, l}; }
    friend ScalarLanes operator+(ScalarLanes a, ScalarLanes b) { return {a.l + b.l, a.r + b.r}; }
    friend ScalarLanes operator-(ScalarLanes a, ScalarLanes b) { return {a.l - b.l, a.r - b.r}; }
    friend ScalarLanes operator*(ScalarLanes a, ScalarLanes b) { return {a.l * b.l, a.r * b.r}; }
};

#if VELTRANE_SSE2
// Lane 0 is left, lane 1 right; the upper two lanes are never stored.
struct SseLanes {
    __m128 v;

    static SseLanes splat(float x) { return {_mm_set1_ps(x)}; }
    static SseLanes load(const float* left, const float* right)
    {
        return {_mm_unpacklo_ps(_mm_load_ss(left), _mm_load_ss(right))};
    }
    static SseLanes load(const StereoPair& pair)
    {
        return {_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&pair)))};
    }
    void store(float* left, float* right) const
    {
        _mm_store_ss(left, v);
        _mm_store_ss(right, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)));
    }
    void store(StereoPair& pair) const { _mm_storel_epi64(reinterpret_cast<__m128i*>(&pair), _mm_castps_si128(v)); }
    SseLanes swapped() const { return {_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 2, 0, 1))}; }
    friend SseLanes operator+(SseLanes a, SseLanes b) { return {_mm_add_ps(a.v, b.v)}; }
    friend SseLanes operator-(SseLanes a, SseLanes b) { return {_mm_sub_ps(a.v, b.v)}; }
    friend SseLanes operator*(SseLanes a, SseLanes b) { return {_mm_mul_ps(a.v, b.v)}; }
};
using FastLanes = SseLanes;
#else
using FastLanes = ScalarLanes;
#endif
