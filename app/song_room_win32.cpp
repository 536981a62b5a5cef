// The song of a Windows player: zero-filled room in the program that the unpacker in front of it
// fills before the program starts, so that one packed program plays any song (songtool exe).
#include "song/embedded_song.h"
#include "song/song_place.h"

// In the order of the unpacked bytes (song/song_place.h), which plain C++ objects would not promise,
// and in a section of its own that cmake/song_room.ld places after everything else, so that the
// image's last initialized byte comes before it and packing leaves it out.
asm(".section .song,\"bw\"\n"
    ".balign 16\n"
    ".globl kEmbeddedSongSize\n"
    "kEmbeddedSongSize: .space 4\n"
    ".globl kEmbeddedSongTimedMs\n"
    "kEmbeddedSongTimedMs: .space 4\n"
    ".globl kEmbeddedSongCaption\n"
    "kEmbeddedSongCaption: .space 128\n"
    ".globl kEmbeddedSong\n"
    "kEmbeddedSong: .space 1048576\n"
    ".text\n");

static_assert(kSongPlaceHeaderBytes == 136 && kSongPlaceStreamBytes == 1048576,
              "the reservation above spells the sizes out");
