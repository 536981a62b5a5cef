// The interactive player: plays the song until the user confirms the box.
#include "app/playback.h"
#include "platform/platform.h"

int main()
{
    playEmbeddedSong([] { showMessageBox("[Sondrel3] Morvath - Quandrel", "Playing Song ... Press OK to quit"); });
}
