// The lifecycle both players share: build, load, play, wait, stop, exit.
#include "app/playback.h"

#include "engine/synth.h"
#include "platform/audio_output.h"
#include "platform/platform.h"
#include "song/embedded_song.h"
#include "song/song.h"
#include "song/song_loader.h"
#include "song/song_stream.h"

#include <cstdio>

void playEmbeddedSong(void (*wait)())
{
    // A failed device open has already been shown by the output; playback goes on without sound.
    AudioOutput* output = createDefaultOutput();
    Synth* synth = createSynth(output);
    if (synth == nullptr) {
        showErrorBox("Not enough memory to start the synthesizer.");
        exitProcess(1);
    }
    SongStream stream;
    stream.open(kEmbeddedSong, kEmbeddedSongSize);
    synth->loadInstruments(stream);
    Song* song = createSong();
    if (song == nullptr) {
        showErrorBox("Not enough memory for the song.");
        exitProcess(1);
    }
    loadSong(*song, stream);
    synth->setSong(song);
    synth->startPlayback();

    wait();

    synth->stopPlayback();
    const uint32_t underruns = output == nullptr ? 0 : output->underrunCount();
    if (underruns != 0)
        std::fprintf(stderr, "The sound device ran dry %u times; those moments played silence.\n", underruns);
    exitProcess(0);
}
