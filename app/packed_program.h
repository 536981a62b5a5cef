// The program image a shipped Windows program carries packed, written at build time by
// scripts/pack_program.py, and the song it unpacks into it.
#pragma once

#include <cstdint>

#include "platform/win32/bare/program_image.h"

extern const uint8_t kPackedProgram[];
extern const uint32_t kPackedProgramSize;
extern const ProgramLayout kProgramLayout;

// The song (song/song_place.h) packed; the last bytes of the program file, so that songtool exe
// can put another song there without moving anything the unpacker's code refers to.
struct PackedSongBlock {
    // Read as it lies in the file, never folded into the code: the code must be the same for every song.
    volatile uint32_t packedBytes;
    uint8_t bytes[];
};
extern const PackedSongBlock kPackedSongBlock;
// The file's last section: the imports, which the linker places after everything else.
#define PACKED_SONG_SECTION __attribute__((section(".idata$8")))
