// The timed player: plays the song for the time its header gives (213 seconds for the embedded song)
// without showing anything.
#include "app/playback.h"
#include "platform/platform.h"
#include "song/embedded_song.h"

int main()
{
    playEmbeddedSong([] { sleepMs(kEmbeddedSongTimedMs); });
}
