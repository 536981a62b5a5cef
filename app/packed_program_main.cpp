// The shipped Windows program: unpacks the program image it carries and starts it.
#include "app/packed_program.h"
#include "platform/win32/bare/program_image.h"
#include "pack/unpack.h"
#include "song/song_place.h"

// The song's unpacker takes any bytes: here it gives back the program and then the song in its
// place there. Its working memory comes with the image's: a zero-filled section of the file's own
// would cost a section header.
extern "C" [[noreturn]] void unpackerEntry()
{
    const ProgramLayout& layout = kProgramLayout;
    uint8_t* image = allocateProgramImage(layout.imageBytes + sizeof(UnpackState));
    if (image == nullptr)
        failProgramStart();
    // The image's extent is a whole number of pages, so the state after it is aligned.
    auto* state = reinterpret_cast<UnpackState*>(image + layout.imageBytes);
    uint32_t unpacked = 0;
    uint8_t* song = image + layout.songStart;
    if (!unpackBytes(kPackedProgram, kPackedProgramSize, image + layout.packedStart,
                    layout.songStart - layout.packedStart, unpacked, *state)
        || !unpackBytes(kPackedSongBlock.bytes, kPackedSongBlock.packedBytes, song,
                        kSongPlaceHeaderBytes + kSongPlaceStreamBytes, unpacked, *state)
        || unpacked != kSongPlaceHeaderBytes + *reinterpret_cast<const uint32_t*>(song))
        failProgramStart();
    restoreCallTargets(image + layout.codeStart, layout.codeBytes);
    startProgramImage(image, layout);
}
