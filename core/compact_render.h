// The one switch for the compact render: each unit runs its plain form instead of its fast one.
#pragma once

// Set by the build (CMake option VELTRANE_COMPACT_RENDER) for the programs built for size: the
// Windows players and the render_hash check that proves their bits. Both forms give the same bits;
// the plain ones are smaller and slower. Units test it with if constexpr, so that every build
// compiles both forms and the compact build carries only the plain one.
#ifndef VELTRANE_COMPACT_RENDER
#define VELTRANE_COMPACT_RENDER 0
#endif

constexpr bool kCompactRender = VELTRANE_COMPACT_RENDER != 0;
