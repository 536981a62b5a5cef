// The shipped Windows program: unpacks the program image it carries and starts it.
#include "app/packed_program.h"
#include "platform/win32/bare/program_image.h"
#include "song/packed_song.h"

namespace {
// The unpacker's working memory, in the zero-filled data that costs the file nothing.
UnpackState unpackState;
}

// The song's unpacker takes any bytes; here it gives back the program.
extern "C" [[noreturn]] void unpackerEntry()
{
    const ProgramLayout& layout = kProgramLayout;
    uint8_t* image = allocateProgramImage(layout.imageBytes);
    uint32_t unpacked = 0;
    if (image == nullptr
        || !unpackSong(kPackedProgram, kPackedProgramSize, image + layout.packedStart,
                       layout.imageBytes - layout.packedStart, unpacked, unpackState))
        failProgramStart();
    restoreCallTargets(image + layout.codeStart, layout.codeBytes);
    startProgramImage(image, layout);
}
