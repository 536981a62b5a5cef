// `songtool play`: a song through the engine and the sound device, with a status line and keys.
#include "tools/songtool/play_cli.h"

#include <bit>
#include <chrono>
#include <cstdio>

#include "core/constants.h"
#include "engine/song_position.h"
#include "engine/synth.h"
#include "platform/audio_output.h"
#include "platform/device_watch.h"
#include "platform/platform.h"
#include "platform/terminal.h"
#include "song/song.h"
#include "tools/songtool/play_options.h"
#include "tools/songtool/play_output.h"
#include "tools/songtool/play_session.h"
#include "tools/songtool/play_watch.h"
#include "tools/songtool/songtool_cli.h"

namespace songtool {

namespace {

constexpr int kKeyCtrlC = 3;
constexpr int kKeyCtrlD = 4;
// The main loop's pace: keys and swaps wait at most this long.
constexpr uint32_t kTickMs = 20;
// Between status lines: redrawn in place on a terminal, one plain line a second elsewhere.
constexpr uint64_t kTerminalStatusMicros = 100000;
constexpr uint64_t kPlainStatusMicros = 1000000;
// The sound queued between a swap and the listener: an eighth of the output's 512 ms ring and a
// block, then the 1024 frames the device asks for at a time. The recordings of the end-to-end check
// hear a watched edit within a few milliseconds of this after the swap.
constexpr double kQueuedMs = 512.0 / 8.0 + 1000.0 * (kBlockFrames + 1024) / kSampleRate;

std::string seconds(double microseconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", microseconds / 1e6);
    return text;
}

std::string milliseconds(double ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f ms", ms);
    return text;
}

std::string slotList(uint32_t slots)
{
    std::string list;
    for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot) {
        if ((slots & (1u << slot)) != 0) list += (list.empty() ? "" : ", ") + std::to_string(slot);
    }
    return list;
}

// The status line on a terminal is redrawn over itself; anything else printed first takes its place.
class Screen {
public:
    Screen() : terminal_(outputIsTerminal()) {}

    bool terminal() const { return terminal_; }

    void say(const std::string& text, FILE* stream = stdout)
    {
        clearStatus();
        std::fputs(text.c_str(), stream);
        std::fflush(stream);
    }

    void status(const std::string& line)
    {
        if (terminal_) {
            std::fputs(("\r" + line + "\x1b[K").c_str(), stdout);
            shown_ = true;
        } else {
            std::fputs((line + "\n").c_str(), stdout);
        }
        std::fflush(stdout);
    }

    void clearStatus()
    {
        if (!shown_) return;
        std::fputs("\r\x1b[K", stdout);
        std::fflush(stdout);
        shown_ = false;
    }

private:
    bool terminal_;
    bool shown_ = false;
};

std::string describeStart(const Song& song, uint32_t block)
{
    const uint32_t row = rowAtBlock(song, block);
    return formatTime(uint64_t(block) * kBlockFrames * 1000 / kSampleRate) + " (bar " + formatBarBeat(row) +
           ", row " + std::to_string(row) + ")";
}

void reportSwap(Screen& screen, const std::string& path, const WatchReport& report)
{
    using FileClock = std::filesystem::file_time_type::clock;
    const double sinceSave =
        std::chrono::duration<double, std::milli>(FileClock::now() - report.saved).count();
    const uint32_t rebuilt = report.swap.changedSlots & report.swap.presentSlots;
    const uint32_t removed = report.swap.changedSlots & ~report.swap.presentSlots;
    std::string what = rebuilt == 0 ? std::string("no instrument changed")
                                    : "instrument" + std::string(std::popcount(rebuilt) == 1 ? " " : "s ") +
                                          slotList(rebuilt) + " rebuilt in " + milliseconds(report.buildMs);
    if (removed != 0) what += ", slot" + std::string(std::popcount(removed) == 1 ? " " : "s ") + slotList(removed) + " emptied";
    screen.say(path + ": swapped in " + milliseconds(sinceSave) + " after the save (compiled in " +
               milliseconds(report.compileMs) + ", " + what + "); heard " + milliseconds(sinceSave + kQueuedMs) +
               " after it, once the sound queued before the swap has played\n");
}

// The monitor's changes alternate: odd ones are losses, even ones returns.
std::string deviceChange(uint32_t change, const DeviceMonitor& monitor)
{
    if (change % 2 == 1) return "songtool: sound device lost; the song waits for it, retrying once a second\n";
    char text[96];
    std::snprintf(text, sizeof text, "songtool: sound device back after %.1f s; the song goes on from where it stopped\n",
                  monitor.lastOutageMs() / 1000.0);
    return text;
}

// Whatever way runPlay ends: the device watch and the render thread stopped before the outputs
// they call go, and the device closed.
struct Playing {
    PlaySession session;
    DeviceMonitor monitor;
    AudioOutput* device = nullptr;
    MeteredOutput* output = nullptr;

    ~Playing()
    {
        monitor.stop();
        session.close();
        delete output;
        delete device;
    }
};

// Sets the loop and finds the block playing starts at: --from, else the loop's start, else the
// top. One line in err when the rows or the position do not fit the song.
bool chooseStart(const PlayOptions& options, PlaySession& session, uint32_t& start, std::string& err)
{
    const Song& song = session.song();
    start = 0;
    std::string error;
    if (options.haveLoop && !setLoop(*session.synth, options.loopFirst, options.loopLast)) {
        err += "songtool: --loop: rows " + std::to_string(options.loopFirst) + " to " +
               std::to_string(options.loopLast) + " are not within the song's " + std::to_string(song.lengthInRows()) +
               " rows at a tempo above 0\n";
        return false;
    }
    if (options.haveFrom) {
        if (!startBlockOf(options.from, song, start, error)) {
            err += "songtool: --from: " + error + "\n";
            return false;
        }
        if (options.haveLoop && start >= session.synth->loop.endFrame.load() / kBlockFrames) {
            err += "songtool: --from lies after the end of the loop\n";
            return false;
        }
    } else if (options.haveLoop) {
        start = session.synth->loop.startFrame.load() / kBlockFrames;
    }
    return true;
}

// An output that could not open the device has said why on standard error and reports no rate.
bool openDevice(Playing& playing, std::string& err)
{
    playing.device = createDefaultOutput();
    if (playing.device == nullptr || playing.device->sampleRate() == 0) {
        err += "songtool: no sound device to play on\n";
        return false;
    }
    playing.output = new MeteredOutput(playing.device);
    if (playing.output == nullptr) {
        err += "songtool: not enough memory for the sound device\n";
        return false;
    }
    return true;
}

std::string openingLine(const std::string& path, const Song& song, uint32_t start, uint64_t jumpMicros, uint32_t mask)
{
    std::string opening = "songtool: playing " + path;
    if (start != 0)
        opening += " from " + describeStart(song, start) + "; rendering the part before it took " + seconds(double(jumpMicros));
    // Whichever list is shorter: the slots heard, or those left out.
    if (mask != 0xFFFFFFFFu && std::popcount(mask) > 16)
        opening += "; muted: slot" + std::string(std::popcount(~mask) == 1 ? " " : "s ") + slotList(~mask);
    else if (mask != 0xFFFFFFFFu)
        opening += "; heard: " + (mask == 0 ? std::string("no slot") : "slot" + std::string(std::popcount(mask) == 1 ? " " : "s ") + slotList(mask));
    return opening + "\n";
}

// A saved version that compiled plays from now on; one that did not is shown, and the last plays on.
void takeSwap(SongWatcher& watcher, PlaySession& session, Screen& screen, const std::string& path)
{
    WatchReport report;
    if (!watcher.take(report)) return;
    if (report.ok) {
        const WatchReport applied = report;
        session.apply(report.swap);
        reportSwap(screen, path, applied);
    } else {
        screen.say(report.errors, stderr);
        screen.say(path + ": the last version that compiled plays on\n", stderr);
    }
    watcher.release();
}

// The render thread's share of the device's time, measured over half a second or more.
class LoadMeter {
public:
    explicit LoadMeter(const MeteredOutput& output) : lastBusy_(output.busyMicros()), lastWall_(monotonicMicros()) {}

    uint32_t update(const MeteredOutput& output, uint64_t now)
    {
        const uint64_t busy = output.busyMicros();
        if (now - lastWall_ >= 500000) {
            load_ = loadPercent(lastBusy_, busy, now - lastWall_);
            lastBusy_ = busy;
            lastWall_ = now;
        }
        return load_;
    }

private:
    uint64_t lastBusy_;
    uint64_t lastWall_;
    uint32_t load_ = 0;
};

void showStatus(Playing& playing, Screen& screen, bool paused, uint32_t load, uint32_t underruns)
{
    PlayStatus status;
    status.paused = paused;
    status.loadPercent = load;
    status.underruns = underruns;
    // The device's word first, where a narrow terminal does not cut it off.
    std::string line = statusLine(*playing.session.synth, status, 0);
    if (playing.monitor.lost()) line = "sound device lost, retrying  " + line;
    const uint32_t columns = terminalColumns();
    if (columns > 1 && line.size() >= columns) line.resize(columns - 1);
    screen.status(line);
}

// Keys, saved versions, the device's losses and returns and the status line, until the listener
// quits. Gives the device changes seen.
uint32_t playUntilQuit(Playing& playing, Screen& screen, SongWatcher& watcher, const std::string& path,
                       uint32_t underrunsBefore)
{
    PlaySession& session = playing.session;
    MeteredOutput& output = *playing.output;
    uint32_t deviceChanges = 0;
    bool paused = false;
    uint64_t lastStatus = 0;
    LoadMeter meter(output);
    for (;;) {
        const int key = waitForKey(kTickMs);
        if (quitSignalled() || key == 'q' || key == 'Q' || key == kKeyCtrlC || key == kKeyCtrlD) break;
        if (key == ' ') {
            paused = !paused;
            if (paused)
                session.synth->stopPlayback();
            else
                resumePlayback(*session.synth);
        }
        takeSwap(watcher, session, screen, path);
        session.tidy();
        for (const uint32_t changes = playing.monitor.changes(); deviceChanges != changes;)
            screen.say(deviceChange(++deviceChanges, playing.monitor), stderr);

        const uint64_t now = monotonicMicros();
        if (now - lastStatus >= (screen.terminal() ? kTerminalStatusMicros : kPlainStatusMicros)) {
            showStatus(playing, screen, paused, meter.update(output, now), output.underrunCount() - underrunsBefore);
            lastStatus = now;
        }
    }
    return deviceChanges;
}

std::string stoppedLine(uint32_t underruns, uint32_t deviceChanges, const DeviceMonitor& monitor)
{
    std::string stopped = "songtool: stopped; the device ran dry " + std::to_string(underruns) + " times";
    if (deviceChanges != 0) {
        char without[64];
        std::snprintf(without, sizeof without, "; without a sound device for %.1f s", monitor.lostMs() / 1000.0);
        stopped += without;
    }
    return stopped + "\n";
}

} // namespace

int runPlay(const std::vector<std::string>& args, std::string& out, std::string& err)
{
    (void)out;
    PlayOptions options;
    if (!parsePlayOptions(args, options, err)) return kExitError;
    if (options.haveTick) pinTickCount(options.tick);
    const FileStamp stamp = stampOf(options.song);
    LoadedSong loaded;
    if (!loadSongFile(options.song, loaded, err)) return kExitError;
    uint32_t mask = 0;
    std::string error;
    if (!renderMaskFor(options, loaded.data, mask, error)) {
        err += "songtool: " + error + "\n";
        return kExitError;
    }

    // The engine comes first, without an output, so that positions are checked before the device
    // is opened; the jump renders without one anyway.
    Playing playing;
    PlaySession& session = playing.session;
    if (!session.open(nullptr, loaded.stream, err)) return kExitError;
    const Song& song = session.song();
    uint32_t start = 0;
    if (!chooseStart(options, session, start, err)) return kExitError;
    session.synth->renderMask = mask;
    if (!openDevice(playing, err)) return kExitError;
    MeteredOutput& output = *playing.output;

    Screen screen;
    const uint64_t jumpStarted = monotonicMicros();
    catchQuitSignals();
    const bool started = session.startAt(start, [&](uint32_t done) {
        if (screen.terminal())
            screen.status("jumping to " + describeStart(song, start) + ": " +
                          std::to_string(uint64_t(done) * 100 / start) + "%");
        return !quitSignalled();
    });
    if (!started) {
        screen.say("songtool: stopped before the start was reached\n");
        return kExitOk;
    }
    const uint64_t jumpMicros = monotonicMicros() - jumpStarted;
    // As the engine does when it is built over an output: its thread starts writing, and the
    // device starts playing the ring from its beginning.
    session.synth->output = &output;
    session.synth->startRenderThread();
    output.play();
    screen.say(openingLine(options.song, song, start, jumpMicros, mask));
    const bool keys = enterKeyMode();
    if (keys) screen.say("space pauses and resumes, q quits\n");

    playing.monitor.start(output, nullptr);
    SongWatcher watcher;
    if (options.watch) {
        watcher.start(options.song, stamp, *session.synth);
        screen.say("songtool: watching " + options.song + " for saved changes\n");
    }
    const uint32_t underrunsBefore = output.underrunCount();
    const uint32_t deviceChanges = playUntilQuit(playing, screen, watcher, options.song, underrunsBefore);

    watcher.stop();
    leaveKeyMode();
    screen.say(stoppedLine(output.underrunCount() - underrunsBefore, deviceChanges, playing.monitor));
    return kExitOk;
}

} // namespace songtool
