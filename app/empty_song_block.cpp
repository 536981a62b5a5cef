// The packed song of a Windows player's template: none, so that songtool exe appends one.
#include "app/packed_program.h"

extern const PackedSongBlock kPackedSongBlock PACKED_SONG_SECTION = {0, {}};
