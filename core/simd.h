// The one switch for the SSE2 paths: x86-64 always has SSE2, other targets take the scalar forms.
#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VELTRANE_SSE2 1
#else
#define VELTRANE_SSE2 0
#endif
