// The process-wide tables: note frequencies, LFO random values, white noise and random pad phases.
#pragma once

#include <cstdint>

constexpr uint32_t kNoteCount = 128;
constexpr uint32_t kLfoRandomEntries = 256;
constexpr uint32_t kNoiseTableSize = 65536;
constexpr uint32_t kRandomPhaseCount = 65536;

// Builds all four once, during loading, before any render reads them; later calls do nothing. The
// noise and LFO tables come from the shared random source reset to seed 2, so they are the same in
// every run; the pad phases come from the millisecond tick.
void buildSharedTables();

// Note n at 8.1758 Hz times the equal-tempered semitone to the power n.
const float* noteFrequencyTable();
// Values in [0, 1) for the random LFO shape.
const float* lfoRandomTable();
// White noise in about (-1, 1].
const float* noiseTable();
// Phases in [0, 2 pi) for the pad spectrum's bins.
const float* randomPhaseTable();

// One noise entry from one draw of the shared random source.
float noiseTableEntry(uint32_t draw);
