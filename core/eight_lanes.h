// Eight floats side by side in one AVX register, for files built with AVX2 and run only where the
// processor has it; each lane sees exactly the single-precision operations of the four-lane forms.
#pragma once

#include <cstdint>
#include <immintrin.h>

struct AvxOctet {
    static constexpr uint32_t kLanes = 8;
    __m256 v;

    static AvxOctet splat(float x) { return {_mm256_set1_ps(x)}; }
    static AvxOctet load(const float* p) { return {_mm256_loadu_ps(p)}; }
    void store(float* p) const { _mm256_storeu_ps(p, v); }
    friend AvxOctet operator+(AvxOctet a, AvxOctet b) { return {_mm256_add_ps(a.v, b.v)}; }
    friend AvxOctet operator-(AvxOctet a, AvxOctet b) { return {_mm256_sub_ps(a.v, b.v)}; }
    friend AvxOctet operator*(AvxOctet a, AvxOctet b) { return {_mm256_mul_ps(a.v, b.v)}; }
    friend AvxOctet operator|(AvxOctet a, AvxOctet b) { return {_mm256_or_ps(a.v, b.v)}; }
    bool anyBits() const
    {
        const __m256i bits = _mm256_castps_si256(v);
        return _mm256_testz_si256(bits, bits) == 0;
    }
    // Rows become columns: lane j of row i after the call is lane i of row j before it.
    static void transpose(AvxOctet* rows)
    {
        __m256 t[8], u[8];
        for (int i = 0; i < 8; i += 2) {
            t[i] = _mm256_unpacklo_ps(rows[i].v, rows[i + 1].v);
            t[i + 1] = _mm256_unpackhi_ps(rows[i].v, rows[i + 1].v);
        }
        for (int i = 0; i < 8; i += 4) {
            u[i] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
            u[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
            u[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
            u[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
        }
        for (int i = 0; i < 4; ++i) {
            rows[i].v = _mm256_permute2f128_ps(u[i], u[i + 4], 0x20);
            rows[i + 4].v = _mm256_permute2f128_ps(u[i], u[i + 4], 0x31);
        }
    }
};
