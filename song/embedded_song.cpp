// PLACEHOLDER stream (no instruments, no patterns) until the song source is compiled in.
#include "song/embedded_song.h"

const uint8_t kEmbeddedSong[] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 0, 0, 0, 155, 0, 8, 0, 78, 101, 119, 32, 115, 111, 110, 103,
    0, 0, 0, 0, 0,
};
const uint32_t kEmbeddedSongSize = sizeof(kEmbeddedSong);
