// The songrender command line: a song stream through the engine without a device, its blocks to a file.
#include "tools/songrender/songrender_cli.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/numeric.h"
#include "engine/render_pool.h"
#include "include/veltrane.h"
#include "platform/platform.h"
#include "platform/sound_file.h"
#include "platform/tool_files.h"
#include "song/embedded_song.h"
#include "tools/songrender/loudness.h"

namespace {
// Every failure returns this code, as the usage text promises.
constexpr int kExitError = 2;
// 64 MiB (64 << 20 bytes), the size behind the "more than 64 MiB" hint in render.
constexpr uint32_t kMaxStreamBytes = 64u << 20;
// A 16-bit stereo WAV file stops at 4 GiB; six hours stay below that.
constexpr double kMaxSeconds = 6.0 * 3600.0;

const char* const kUsage =
    "usage: songrender [--song FILE] [--tick T] [--seconds S] [--out FILE] [--solo SLOT] [--threads N]\n"
    "                  [--print-stats]\n"
    "       songrender --write-song FILE\n"
    "\n"
    "Plays the embedded song (or the song stream in FILE) through the engine as fast as the machine\n"
    "allows, without a sound device.\n"
    "\n"
    "  --song FILE        read the song stream from FILE instead of the embedded one (the compiled\n"
    "                     or the packed form)\n"
    "  --out FILE         write 16-bit stereo 44100 Hz audio: FLAC for a name ending in .flac, else WAV;\n"
    "                     without it the song is rendered and nothing is written\n"
    "  --seconds S        render S seconds, rounded up to whole 384-frame blocks\n"
    "                     (default: the song's length once)\n"
    "  --tick T           use T for every value seeded from the clock, so renders repeat byte for byte\n"
    "  --solo SLOT        mix only instrument slot SLOT (0-31); the others still play their notes\n"
    "  --threads N        render the instruments of each block on N threads (1-64; default: the\n"
    "                     processors this process may use); the output is the same for every N\n"
    "  --print-stats      print the peak, the RMS level and the count of clipped samples, then the\n"
    "                     integrated loudness (LUFS), loudness range (LU) and true peak (dBTP);\n"
    "                     warns past -1 dBTP or more than 4 LU from -14 LUFS\n"
    "  --write-song FILE  write the embedded song stream to FILE and exit\n"
    "  --help             show this text\n"
    "\n"
    "Frame 0 is the first frame of the block in which row 0 is played. Errors exit with code 2.\n";

// Appends one prefixed line and returns the error code, so callers can write `return fail(...)`.
int fail(std::string& err, const std::string& message)
{
    err += "songrender: " + message + "\n";
    return kExitError;
}

// Adapts the pointer out-parameter to parseDecimal's reference.
bool parseUnsigned(const char* text, uint32_t limit, uint32_t* value)
{
    return parseDecimal(text, limit, *value);
}

// Plain decimals only ("12", "0.5"): strtod alone would also take " 5", "0x10" and "1e3".
bool parseSeconds(const char* text, double* value)
{
    const char* c = text;
    while (*c >= '0' && *c <= '9')
        ++c;
    // Requires at least one digit before any point, and rejects a trailing point. ".5" fails
    // because c == text. "5." fails because the character after the point is the end. In "5.25", c
    // moves past the point and the digits are read below.
    if (c == text || (*c == '.' && *++c == '\0'))
        return false;
    while (*c >= '0' && *c <= '9')
        ++c;
    // Anything after the fraction digits, such as a second point in "1.2.3", is refused.
    if (*c != '\0')
        return false;
    char* end = nullptr;
    double parsed = std::strtod(text, &end);
    // Also caps the value at six hours; "0" is accepted and renders zero blocks.
    if (end == text || *end != '\0' || !(parsed >= 0.0) || parsed > kMaxSeconds)
        return false;
    *value = parsed;
    return true;
}

// The has* flags tell a given option from its default, since values like tick 0 are valid.
struct Options {
    const char* songPath = nullptr;
    const char* outPath = nullptr;
    const char* writeSongPath = nullptr;
    bool hasTick = false;
    uint32_t tick = 0;
    bool hasSeconds = false;
    double seconds = 0.0;
    bool hasSolo = false;
    uint32_t solo = 0;
    bool hasThreads = false;
    uint32_t threads = 0;
    bool printStats = false;
    bool help = false;
};

// Returns an empty string on success, else the one-line complaint.
std::string parseOptions(const std::vector<std::string>& args, Options& o)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument as the value and advances the outer index past it.
        auto value = [&](const char** out) -> bool {
            if (i + 1 >= args.size())
                return false;
            *out = args[++i].c_str();
            return true;
        };
        const char* text = nullptr;
        // Help does not end parsing, so a bad argument later on is still reported instead of the
        // help text.
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--print-stats") {
            o.printStats = true;
        } else if (arg == "--song" || arg == "--out" || arg == "--write-song" || arg == "--tick"
            || arg == "--seconds" || arg == "--solo" || arg == "--threads") {
            if (!value(&text))
                return arg + " needs a value";
            if (arg == "--song") {
                o.songPath = text;
            } else if (arg == "--out") {
                o.outPath = text;
            } else if (arg == "--write-song") {
                o.writeSongPath = text;
            } else if (arg == "--tick") {
                o.hasTick = true;
                if (!parseUnsigned(text, 0xFFFFFFFFu, &o.tick))
                    return "--tick: '" + std::string(text) + "' is not a whole number from 0 to 4294967295";
            } else if (arg == "--seconds") {
                o.hasSeconds = true;
                if (!parseSeconds(text, &o.seconds))
                    return "--seconds: '" + std::string(text) + "' is not a number of seconds from 0 to 21600";
            } else if (arg == "--threads") {
                o.hasThreads = true;
                // Zero threads is refused after a successful parse.
                if (!parseUnsigned(text, kMaxRenderThreads, &o.threads) || o.threads == 0)
                    return "--threads: '" + std::string(text) + "' is not a number of threads from 1 to 64";
            } else {
                // Only --solo reaches this branch.
                o.hasSolo = true;
                if (!parseUnsigned(text, kInstrumentSlots - 1, &o.solo))
                    return "--solo: '" + std::string(text) + "' is not an instrument slot from 0 to 31";
            }
            // Refuses an empty value, such as --out "", that the number checks above did not
            // already reject.
            if (*text == '\0')
                return arg + " needs a value";
        } else {
            // Any other argument, positional ones included, is an error.
            return "unknown argument '" + arg + "' (see --help)";
        }
    }
    // --write-song is exclusive; --help is not in this list and is handled before it.
    if (o.writeSongPath != nullptr
        && (o.songPath || o.outPath || o.hasTick || o.hasSeconds || o.hasSolo || o.hasThreads || o.printStats))
        return "--write-song takes no other option";
    return {};
}

// Totals gathered block by block by takeBlock. The file and the meter stay null unless requested,
// and writeFailure holds the reason from writeSoundFrames.
struct Stats {
    SoundFile* file = nullptr;
    bool writeFailed = false;
    const char* writeFailure = "";
    uint64_t frames = 0;
    int32_t peak = 0;
    uint64_t clipped = 0;
    double sumSquares = 0.0;
    LoudnessMeter* loudness = nullptr;
    bool loudnessFailed = false;
};

void takeBlock(void* context, const int16_t* pcm, uint32_t frames)
{
    auto* stats = static_cast<Stats*>(context);
    // Both channels are pooled: 2 * frames interleaved samples.
    for (uint32_t i = 0; i < 2 * frames; ++i) {
        const int32_t s = pcm[i];
        // In int32, -32768 becomes 32768 without overflow.
        const int32_t magnitude = s < 0 ? -s : s;
        stats->peak = magnitude > stats->peak ? magnitude : stats->peak;
        // Counts samples at either int16 extreme as clipped.
        stats->clipped += (s == 32767 || s == -32768) ? 1 : 0;
        stats->sumSquares += double(s) * double(s);
    }
    stats->frames += frames;
    // After the first failed add, the meter is fed nothing more; the failure is reported once
    // rendering ends.
    if (stats->loudness != nullptr && !stats->loudnessFailed && !stats->loudness->add(pcm, frames))
        stats->loudnessFailed = true;
    // After a write failure, nothing more is written, and the render loop stops on the flag.
    if (stats->file != nullptr && !stats->writeFailed && !writeSoundFrames(stats->file, pcm, frames, &stats->writeFailure))
        stats->writeFailed = true;
}

double decibels(double level)
{
    // Relative to 32768 as full scale: 32768 gives 0 dBFS, 16384 about -6.02, and 0 gives -inf.
    return level > 0.0 ? 20.0 * std::log10(level / 32768.0) : -INFINITY;
}

// A stream opens with 32 presence bytes of 0 or 1; a song source is text.
bool looksLikeSource(const uint8_t* bytes, uint32_t size)
{
    // An empty file is not taken as source and goes on to veltrane_open to be judged.
    if (size == 0)
        return false;
    // Only the first kInstrumentSlots bytes are checked. Any control byte other than tab, LF or
    // CR, such as a leading 0x01, marks a stream.
    for (uint32_t k = 0; k < size && k < kInstrumentSlots; ++k) {
        if (bytes[k] < 0x20 && bytes[k] != '\t' && bytes[k] != '\n' && bytes[k] != '\r')
            return false;
    }
    return true;
}

int writeEmbeddedSong(const char* path, std::string& err)
{
    const char* reason = "";
    if (!replaceFile(path, kEmbeddedSong, kEmbeddedSongSize, &reason))
        return fail(err, std::string("cannot write '") + path + "': " + reason);
    return 0;
}

int render(const Options& o, std::string& out, std::string& err)
{
    // Owned from readWholeFile and freed with heapFree on each path that follows.
    uint8_t* bytes = nullptr;
    uint32_t size = kEmbeddedSongSize;
    const char* source = "embedded song";
    if (o.songPath != nullptr) {
        const char* reason = "";
        // Checked before reading, so an output path that names the input cannot overwrite the
        // song.
        if (o.outPath != nullptr && sameFile(o.songPath, o.outPath))
            return fail(err, std::string("--out '") + o.outPath + "' is the song file it reads; give another name");
        bytes = readWholeFile(o.songPath, kMaxStreamBytes, &size, &reason);
        if (bytes == nullptr)
            return fail(err, std::string("cannot read song file '") + o.songPath + "': " + reason
                + (std::strcmp(reason, "is too large for a song stream") == 0 ? " (more than 64 MiB)" : ""));
        source = o.songPath;
        if (looksLikeSource(bytes, size)) {
            heapFree(bytes);
            return fail(err, std::string(source) + " is a song source, not a song stream: compile it first with"
                + " songtool compile " + source + " -o " + source + ".bin");
        }
    }
    // The song opens through the C library, as any program takes it; its threads render the same
    // samples as one would.
    veltrane_settings settings;
    // Zeroes the whole struct so that any field not set below is 0.
    zeroFill(&settings, sizeof settings);
    settings.pin_tick = o.hasTick ? 1 : 0;
    settings.tick = o.tick;
    // By default, the processor count capped at kMaxRenderThreads.
    settings.threads = o.hasThreads ? o.threads : minUnsigned(processorCount(), kMaxRenderThreads);
    char reason[VELTRANE_ERROR_SIZE];
    veltrane_song* song = veltrane_open(bytes != nullptr ? bytes : kEmbeddedSong, size, &settings, reason, sizeof reason);
    // Freed as soon as open returns, whether or not it succeeded.
    if (bytes != nullptr)
        heapFree(bytes);
    if (song == nullptr)
        return fail(err, std::string(source) + ": " + reason);
    // Closes the song on each early return after a successful open; the normal path closes it
    // directly below.
    auto closeWith = [&](int code) {
        veltrane_close(song);
        return code;
    };
    if (o.hasSolo && !veltrane_solo(song, int32_t(o.solo)))
        return closeWith(fail(err, "--solo: slot " + std::to_string(o.solo) + " holds no instrument"));

    veltrane_facts facts;
    veltrane_get_facts(song, &facts);
    uint32_t blocks = 0;
    if (o.hasSeconds) {
        // Rounds up to whole blocks: at the usage text's 44100 Hz and 384-frame blocks, 1 s is
        // 114.84 blocks, so 115.
        blocks = static_cast<uint32_t>(std::ceil(o.seconds * kSampleRate / kBlockFrames));
    } else {
        // A tempo of 0 with no rows falls through to the song's own frame count.
        if (facts.tempo == 0 && facts.rows != 0)
            return closeWith(fail(err, std::string(source) + ": the song's tempo is 0, so it has no length; give --seconds"));
        // Long songs get the same limit as --seconds: a day-long render would never end usefully
        // and its WAV file would pass the format's 4 GiB.
        const double songSeconds = double(facts.render_frames) / kSampleRate;
        if (songSeconds > kMaxSeconds)
            return closeWith(fail(err, std::string(source) + ": the song lasts " + std::to_string(uint64_t(songSeconds))
                + " s, more than the 21600 s a render may take; give --seconds"));
        // Integer division drops a partial last block: 1000 frames give 2 blocks of 384, or 768
        // frames.
        blocks = static_cast<uint32_t>(facts.render_frames / kBlockFrames);
    }

    Stats stats;
    LoudnessMeter loudness;
    if (o.printStats) {
        if (!loudness.open(kSampleRate))
            return closeWith(fail(err, "not enough memory to measure the loudness"));
        stats.loudness = &loudness;
    }
    if (o.outPath != nullptr) {
        const char* reason = "";
        stats.file = createSoundFile(o.outPath, soundFileFormatFor(o.outPath), kSampleRate, &reason);
        if (stats.file == nullptr)
            return closeWith(fail(err, std::string("cannot write '") + o.outPath + "': " + reason));
    }
    // Reports the thread count the library actually uses, which may differ from the request.
    const uint32_t threads = veltrane_render_threads(song);
    int16_t pcm[2 * kBlockFrames];

    watchInterrupts();
    const bool showProgress = standardErrorIsTerminal();
    const double audioSeconds = double(blocks) * kBlockFrames / kSampleRate;
    const auto started = std::chrono::steady_clock::now();
    auto lastShown = started;
    for (uint32_t b = 0; b < blocks; ++b) {
        veltrane_render_int16(song, pcm, kBlockFrames);
        takeBlock(&stats, pcm, kBlockFrames);
        // The block is taken before this test, so an interrupt or write failure stops after the
        // current block.
        if (stats.writeFailed || interruptRequested())
            break;
        // Reads the clock only every 64 blocks and redraws at most every 200 ms; progress is shown
        // only when stderr is a terminal.
        if (showProgress && (b & 63) == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastShown >= std::chrono::milliseconds(200)) {
                lastShown = now;
                // blocks is nonzero here, since the loop body runs.
                std::fprintf(stderr, "\rsongrender: %.1f of %.1f s (%d%%)  ", double(b) * kBlockFrames / kSampleRate,
                    audioSeconds, int(100.0 * b / blocks));
            }
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Overwrites the progress line with 60 spaces.
    if (showProgress)
        std::fprintf(stderr, "\r%60s\r", "");
    veltrane_close(song);

    // Partial output is discarded. A write failure reports its reason ahead of any interrupt.
    if (interruptRequested() || stats.writeFailed) {
        if (stats.file != nullptr)
            discardSoundFile(stats.file);
        if (stats.writeFailed)
            return fail(err, std::string("cannot write '") + o.outPath + "': " + stats.writeFailure);
        return fail(err, "interrupted; nothing written");
    }
    if (stats.file != nullptr) {
        const char* reason = "";
        if (!finishSoundFile(stats.file, &reason))
            return fail(err, std::string("cannot write '") + o.outPath + "': " + reason);
    }

    char line[256];
    // A zero wall time prints a speed of 0 instead of dividing by zero.
    std::snprintf(line, sizeof line, "songrender: %.2f s of audio in %.2f s (%.1fx real time, %u thread%s)", audioSeconds,
        wall, wall > 0.0 ? audioSeconds / wall : 0.0, threads, threads == 1 ? "" : "s");
    // The summary goes to err, so out holds only the statistics.
    err += line + (o.outPath ? " to " + std::string(o.outPath) : std::string()) + "\n";
    if (o.printStats) {
        // Counts the samples of the blocks actually taken, both channels.
        const double samples = double(stats.frames) * 2.0;
        const double rms = samples > 0.0 ? std::sqrt(stats.sumSquares / samples) : 0.0;
        std::snprintf(line, sizeof line, "peak %d (%.2f dBFS), rms %.2f dBFS, %llu clipped samples of %.0f\n", stats.peak,
            decibels(stats.peak), decibels(rms), static_cast<unsigned long long>(stats.clipped), samples);
        out += line;
        // The peak and RMS line is already in out when a loudness failure exits with code 2.
        if (stats.loudnessFailed)
            return fail(err, "the loudness could not be measured");
        const Loudness measured = loudness.result();
        out += describeLoudness(measured) + "\n";
        err += loudnessWarnings(measured);
    }
    return 0;
}
}

// Parse errors come first, then help, then --write-song, then the render. The return value is the
// exit code, and the caller writes out and err.
int runSongrender(const std::vector<std::string>& args, std::string& out, std::string& err)
{
    Options options;
    const std::string problem = parseOptions(args, options);
    if (!problem.empty())
        return fail(err, problem);
    if (options.help) {
        out += kUsage;
        return 0;
    }
    if (options.writeSongPath != nullptr)
        return writeEmbeddedSong(options.writeSongPath, err);
    return render(options, out, err);
}
