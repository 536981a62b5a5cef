// The lifecycle both players share: build, load, play, wait, stop, exit.
#pragma once

// Builds the output, the engine and the embedded song, starts playback, runs the wait, stops
// playback and ends the process with exit code 0.
[[noreturn]] void playEmbeddedSong(void (*wait)());
