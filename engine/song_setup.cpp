// Loading a whole song stream into the engine: the instrument section, then the song section.
#include "engine/song_setup.h"

#include "engine/synth.h"
#include "platform/platform.h"
#include "song/song.h"
#include "song/song_stream.h"

SongSetup setUpSong(Synth& synth, SongStream& stream, const uint8_t* bytes, uint32_t size, Song** song)
{
    *song = nullptr;
    if (!stream.open(bytes, size))
        return SongSetup{LoadResult{false, 0, true}, true};
    const LoadResult instruments = synth.loadInstruments(stream);
    // readPresentSlots checks the stream's length before building anything, so a failure here
    // leaves the engine's earlier instruments in their slots.
    if (!instruments.ok)
        return SongSetup{instruments, true};
    Song* fresh = createSong();
    if (fresh == nullptr)
        return SongSetup{LoadResult{false, 0, true}, false};
    const LoadResult loaded = loadSong(*fresh, stream);
    if (!loaded.ok) {
        // The half-loaded song is freed here, so it is never attached; the instruments just loaded
        // stay in the engine.
        fresh->destroy();
        heapFree(fresh);
        return SongSetup{loaded, false};
    }
    synth.setSong(fresh);
    *song = fresh;
    return SongSetup{loaded, false};
}

void tearDownSong(Synth& synth, Song** song)
{
    // The render thread is joined first, so no block can still be reading the song when it is
    // freed below.
    synth.shutdown();
    if (*song != nullptr) {
        (*song)->destroy();
        heapFree(*song);
    }
    *song = nullptr;
}
