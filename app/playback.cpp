// The lifecycle both players share: build, load, play, wait, stop, exit.
#include "app/playback.h"

#include "core/numeric.h"
#include "engine/song_setup.h"
#include "engine/synth.h"
#include "platform/audio_output.h"
#include "platform/device_watch.h"
#include "platform/platform.h"
#include "song/embedded_song.h"
#include "song/song_stream.h"

namespace {
// A render pass must beat the shortest queue a device keeps ahead of it: an eighth of the 512 ms
// ring under DirectSound (SDL's ring keeps a quarter).
constexpr uint32_t kQueueMicros = 512000 / 8;

// Without printf: on Windows its formatter alone weighs about as much as the whole engine.
void putNumber(uint32_t value)
{
    char digits[11];
    char* first = digits + sizeof digits - 1;
    *first = '\0';
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    writeError(first);
}

void reportUnderruns(uint32_t count)
{
    if (count == 0)
        return;
    writeError("The sound device ran dry ");
    putNumber(count);
    writeError(" times; those moments played silence.\n");
}

// Milliseconds as seconds with one decimal.
void putSeconds(uint32_t milliseconds)
{
    putNumber(milliseconds / 1000);
    writeError(".");
    putNumber(milliseconds / 100 % 10);
    writeError(" s");
}

// On the monitor's thread, one line for each change.
void reportDevice(DeviceWatch::Change change, uint32_t outageMs)
{
    if (change == DeviceWatch::Change::Lost) {
        writeError("Sound device lost; the song waits for it, retrying once a second.\n");
    } else {
        writeError("Sound device back after ");
        putSeconds(outageMs);
        writeError("; the song goes on from where it stopped.\n");
    }
}

void reportTimeWithoutDevice(const DeviceMonitor& monitor)
{
    if (monitor.changes() == 0)
        return;
    writeError("Without a sound device for ");
    putSeconds(monitor.lostMs());
    writeError(monitor.lost() ? " in all; it never came back.\n" : " in all.\n");
}

// For tests: VELTRANE_TICK=T pins the clock's tick as songrender --tick T does, so that a recording
// of the player can be held against a render sample for sample.
void pinTickFromEnvironment()
{
    char text[12];
    if (!environmentValue("VELTRANE_TICK", text, sizeof text))
        return;
    uint32_t tick = 0;
    if (!parseDecimal(text, 0xFFFFFFFFu, tick)) {
        writeError("VELTRANE_TICK is not a whole number from 0 to 4294967295; the clock is not pinned.\n");
        return;
    }
    pinTickCount(tick);
}

// A diagnostic for testing real-time behaviour; the programs otherwise read no environment but
// VELTRANE_TICK. The start-up is said apart so that a check of the playing time need not count a
// slow start (a loaded machine) against the wait.
void reportRenderTiming(const Synth& synth, uint32_t startupMs)
{
    if (!environmentHas("VELTRANE_RENDER_TIMING"))
        return;
    writeError("Start-up took ");
    putNumber(startupMs);
    writeError(" ms.\n");
    writeError("Longest render pass while playing: ");
    putNumber(synth.worstRenderMicros.load());
    writeError(" us of the ");
    putNumber(kQueueMicros);
    writeError(" us queue.\n");
}
}

void playEmbeddedSong(void (*wait)())
{
    // A failed device open has already been shown by the output; playback goes on without sound.
    // Before anything draws from the clock; the start-up is timed by a clock no pin holds still.
    pinTickFromEnvironment();
    const uint64_t entered = monotonicMicros();
    AudioOutput* output = createDefaultOutput();
    Synth* synth = createSynth(output);
    if (synth == nullptr) {
        showErrorBox("Not enough memory to start the synthesizer.");
        exitProcess(1);
    }
    SongStream stream;
    Song* song = nullptr;
    const SongSetup setup = setUpSong(*synth, stream, kEmbeddedSong, kEmbeddedSongSize, &song);
    if (!setup.result.ok) {
        showErrorBox(setup.result.outOfMemory ? "Not enough memory for the song." : "The song is damaged.");
        exitProcess(1);
    }
    // Counting starts with the music: a dry device before it only replaces silence with silence.
    const uint32_t underrunsBefore = output == nullptr ? 0 : output->underrunCount();
    synth->startPlayback();
    const uint32_t startupMs = static_cast<uint32_t>((monotonicMicros() - entered) / 1000);
    // Never stopped: the process exit ends it, as it ends the render thread.
    static DeviceMonitor monitor;
    if (output != nullptr)
        monitor.start(*output, reportDevice);

    wait();

    synth->stopPlayback();
    reportTimeWithoutDevice(monitor);
    reportUnderruns(output == nullptr ? 0 : output->underrunCount() - underrunsBefore);
    reportRenderTiming(*synth, startupMs);
    exitProcess(0);
}
