// Starting a program image that the caller has unpacked into memory: the shipped Windows players are
// a small unpacker in front of such an image.
#pragma once

#include <cstdint>

// Where things are in the image, relative to its start, as scripts/pack_program.py finds them in the
// linked program.
struct ProgramLayout {
    uint64_t preferredBase; // the address the image was linked for
    uint32_t imageBytes;    // its whole extent in memory, zero-filled data included
    uint32_t packedStart;   // the first byte the packed bytes unpack to
    uint32_t codeStart;     // the code whose call and jump targets were made absolute for packing
    uint32_t codeBytes;
    uint32_t entry;
    uint32_t imports;       // the import descriptors
    uint32_t relocations;   // the base relocation blocks
    uint32_t relocationBytes;
    uint32_t songStart;     // the song's room (song/song_place.h), the image's last section
};

// Zero-filled memory that may be written and run; null when there is none.
uint8_t* allocateProgramImage(uint32_t bytes);
// Gives call and jump targets back their relative form (see scripts/pack_program.py).
void restoreCallTargets(uint8_t* code, uint32_t bytes);
// Ends the process with exit code 1: the image could not be made (no memory, or a damaged file).
[[noreturn]] void failProgramStart();
// Moves the image's absolute addresses to where it lies, binds its imports and runs its entry point.
// Ends the process with exit code 1 when a library or function it imports cannot be found.
[[noreturn]] void startProgramImage(uint8_t* image, const ProgramLayout& layout);
