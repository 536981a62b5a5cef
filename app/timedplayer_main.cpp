// The timed player: plays the song for 213 seconds without showing anything.
#include "app/playback.h"
#include "platform/platform.h"

int main()
{
    playEmbeddedSong([] { sleepMs(213000); });
}
