// The program image a shipped Windows program carries packed, written at build time by
// scripts/pack_program.py.
#pragma once

#include <cstdint>

#include "platform/win32/bare/program_image.h"

extern const uint8_t kPackedProgram[];
extern const uint32_t kPackedProgramSize;
extern const ProgramLayout kProgramLayout;
