// The interactive player: plays the song until the user confirms the box.
#include "app/playback.h"
#include "platform/platform.h"
#include "song/embedded_song.h"

int main()
{
    playEmbeddedSong([] { showMessageBox(kEmbeddedSongCaption, "Playing Song ... Press OK to quit"); });
}
