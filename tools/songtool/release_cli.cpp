// `songtool release`: what goes to a party or an archive, from one song source: both Windows
// players, the web page, a recording of one pass in FLAC and WAV, and a text file about it.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/constants.h"
#include "core/numeric.h"
#include "engine/offline_render.h"
#include "engine/render_pool.h"
#include "platform/platform.h"
#include "platform/sound_file.h"
#include "song/song_place.h"
#include "tools/songrender/loudness.h"
#include "tools/songtool/song_binary.h"
#include "tools/songtool/song_exe.h"
#include "tools/songtool/song_header.h"
#include "tools/songtool/song_stats.h"
#include "tools/songtool/songtool_cli.h"

namespace songtool {

// Declared in exe_cli.cpp.
bool buildPlayer(const SongData& song, const std::string& songPath, const std::string& templatePath,
                 std::vector<uint8_t>& exe, ExeParts& parts, uint64_t& streamBytes, std::string& err);

namespace {

// "Night Ride" gives "night-ride": a file name every system and archive takes.
std::string fileStem(const std::string& title)
{
    // Lower-case letters and digits are kept, capitals are lowered, and every other run of bytes
    // becomes one hyphen, never a leading one. "Night Ride!" builds "night-ride-", and the
    // trailing hyphen is trimmed below. A title with nothing usable gives "song".
    std::string stem;
    for (char c : title) {
        // The "letter" test covers lower case and digits only; capitals are tested apart so that
        // they can be shifted down to lower case.
        const bool letter = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (letter || (c >= 'A' && c <= 'Z')) {
            stem += static_cast<char>(letter ? c : c - 'A' + 'a');
        } else if (!stem.empty() && stem.back() != '-') {
            stem += '-';
        }
    }
    while (!stem.empty() && stem.back() == '-') stem.pop_back();
    return stem.empty() ? "song" : stem;
}

// Minutes, then seconds with one decimal padded to four characters: 125.3 gives whole 125, minutes
// 2 and seconds 125.3 - 120 = 5.3, so "2:05.3".
std::string clockText(double seconds)
{
    char text[32];
    const auto whole = static_cast<uint64_t>(seconds);
    std::snprintf(text, sizeof text, "%llu:%04.1f", static_cast<unsigned long long>(whole / 60),
                  seconds - double(whole - whole % 60));
    return text;
}

// The state that takeBlock shares with record through the output context. files[0] is the WAV and
// files[1] the FLAC. failure holds the reason from the first write that failed. frames counts
// stereo frames, and clipped counts single samples at either end of the 16-bit range.
struct Recording {
    SoundFile* files[2] = {nullptr, nullptr};
    const char* failure = "";
    bool failed = false;
    LoudnessMeter loudness;
    bool loudnessFailed = false;
    uint64_t frames = 0;
    uint64_t clipped = 0;
};

// Gets each rendered block as interleaved stereo, so 2 * frames samples. Loudness and clipping are
// still counted after a write fails. Once failed is set, neither file is written again, and the
// first reason stays in failure.
void takeBlock(void* context, const int16_t* pcm, uint32_t frames)
{
    auto* r = static_cast<Recording*>(context);
    for (uint32_t i = 0; i < 2 * frames; ++i) r->clipped += (pcm[i] == 32767 || pcm[i] == -32768) ? 1 : 0;
    r->frames += frames;
    if (!r->loudness.add(pcm, frames)) r->loudnessFailed = true;
    for (SoundFile* file : r->files) {
        if (!r->failed && !writeSoundFrames(file, pcm, frames, &r->failure)) r->failed = true;
    }
}

// One pass of the song at the tick into the WAV and the FLAC; false with one line in err.
bool record(const std::vector<uint8_t>& stream, uint32_t tick, const std::string& wav, const std::string& flac,
            Recording& r, std::string& err)
{
    // The tick stays pinned for the whole job and is unpinned after close, on every path through
    // record.
    pinTickCount(tick);
    OfflineRender job{};
    const LoadResult loaded = job.load(stream.data(), static_cast<uint32_t>(stream.size()));
    // The loudness meter is opened only when the stream loaded, because of the short-circuit.
    bool ok = loaded.ok && r.loudness.open(kSampleRate);
    if (!ok) err += "songtool: the song could not be loaded for the recording\n";
    const std::string paths[2] = {wav, flac};
    // Stops at the first file that cannot be created; any file already created is discarded by the
    // loop at the end.
    for (int k = 0; k < 2 && ok; ++k) {
        const char* reason = "";
        r.files[k] = createSoundFile(paths[k].c_str(), soundFileFormatFor(paths[k].c_str()), kSampleRate, &reason);
        if (r.files[k] == nullptr) {
            err += paths[k] + ": cannot write: " + reason + "\n";
            ok = false;
        }
    }
    if (ok) {
        job.output.handler = takeBlock;
        job.output.context = &r;
        // Uses one render thread per processor, capped at kMaxRenderThreads.
        const uint32_t threads = minUnsigned(processorCount(), kMaxRenderThreads);
        job.useThreads(threads);
        job.start();
        const uint32_t blocks = job.blocksForSongLength();
        // Rendering one block at a time lets a failed write end the pass at the next block instead
        // of after the whole song.
        for (uint32_t b = 0; b < blocks && !r.failed; ++b) job.renderBlocks(1);
    }
    job.close();
    unpinTickCount();
    // Write and loudness failures are reported only when setup succeeded, so that err carries one
    // cause. A write failure is named in preference to the loudness.
    if (ok && (r.failed || r.loudnessFailed)) {
        err += r.failed ? std::string("songtool: cannot write the recording: ") + r.failure + "\n"
                        : "songtool: the loudness could not be measured\n";
        ok = false;
    }
    // Each created file is either finished or discarded. If the WAV fails to finish, ok turns
    // false and the FLAC is then discarded instead of finished.
    for (int k = 0; k < 2; ++k) {
        if (r.files[k] == nullptr) continue;
        const char* reason = "";
        if (!ok) {
            discardSoundFile(r.files[k]);
        } else if (!finishSoundFile(r.files[k], &reason)) {
            err += paths[k] + ": cannot write: " + reason + "\n";
            ok = false;
        }
    }
    return ok;
}

// Pads to the column width; text that already fills it gets one space, so that neighbouring
// columns never touch. padded("Tempo", 12) gives "Tempo" and seven spaces.
std::string padded(const std::string& text, size_t width)
{
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

} // namespace

// args[0] is skipped. An option that needs a value is an error when it comes last, and any other
// argument is taken as the song source.
int runRelease(const std::vector<std::string>& args, std::string& out, std::string& err)
{
    std::string songPath, directory, templates, pageDirectory;
    uint32_t tick = 1;
    for (size_t k = 1; k < args.size(); ++k) {
        const std::string& arg = args[k];
        if ((arg == "-o" || arg == "--tick" || arg == "--templates" || arg == "--page") && k + 1 == args.size()) {
            err += "songtool: " + arg + " needs a value\n";
            return kExitError;
        }
        if (arg == "-o") {
            directory = args[++k];
        } else if (arg == "--templates") {
            templates = args[++k];
        } else if (arg == "--page") {
            pageDirectory = args[++k];
        } else if (arg == "--tick") {
            const std::string& text = args[++k];
            // The tick defaults to 1, and any whole number up to 0xffffffff is accepted.
            if (!parseDecimal(text.data(), static_cast<uint32_t>(text.size()), 0xffffffffu, tick)) {
                err += "songtool: --tick takes a whole number, not '" + text + "'\n";
                return kExitError;
            }
        } else if (!takeSongSource("release", arg, songPath, err)) {
            return kExitError;
        }
    }
    // Both the source and -o are required; the templates and page folders fall back to their
    // defaults.
    if (songPath.empty() || directory.empty()) {
        err += "songtool: release needs a song source and -o DIRECTORY (see songtool --help)\n";
        return kExitError;
    }
    if (templates.empty()) templates = defaultTemplateDirectory();
    if (pageDirectory.empty()) pageDirectory = defaultPageDirectory();

    // Everything that can fail before a file is written is checked first.
    SongData song;
    if (!readSongSource(songPath, song, err)) return kExitError;
    std::vector<uint8_t> players[2];
    ExeParts parts[2];
    uint64_t streamBytes = 0;
    const char* templateNames[2] = {"player.exe", "timedplayer.exe"};
    for (int k = 0; k < 2; ++k) {
        // Builds the plain player from player.exe and the timed one from timedplayer.exe. Each
        // must fit in kCompoExeLimit, or the release stops before anything is written.
        if (!buildPlayer(song, songPath, templates + "/" + templateNames[k], players[k], parts[k], streamBytes, err))
            return kExitError;
        if (players[k].size() > kCompoExeLimit) {
            err += songPath + ": the " + (k ? "timed " : "") + "player would be " + std::to_string(players[k].size()) +
                   " bytes, over the limit of " + std::to_string(kCompoExeLimit) + ": " +
                   describeParts(parts[k], streamBytes) + "\n";
            return kExitError;
        }
    }
    WebPage page;
    if (!readWebPage(song, songPath, pageDirectory, page, err)) return kExitError;
    std::error_code code;
    std::filesystem::create_directories(directory, code);
    // Also fails when the path exists but is not a folder, in which case code may carry no
    // message.
    if (code || !std::filesystem::is_directory(directory)) {
        err += directory + ": cannot make the folder: " + code.message() + "\n";
        return kExitError;
    }
    const std::string stem = fileStem(song.title);
    const std::string base = (std::filesystem::path(directory) / stem).string();
    const std::string names[2] = {stem + ".exe", stem + "-timed.exe"};
    Recording recording;
    // The recording is made first: if it fails, no player and no web page are written.
    if (!record(encodeStream(song), tick, base + ".wav", base + ".flac", recording, err)) return kExitError;
    for (int k = 0; k < 2; ++k) {
        if (!writeFile((std::filesystem::path(directory) / names[k]).string(),
                       std::string(players[k].begin(), players[k].end()), out, err))
            return kExitError;
    }
    if (!writeWebPage(page, (std::filesystem::path(directory) / "web").string(), out, err)) return kExitError;

    const Loudness loudness = recording.loudness.result();
    const std::string warnings = loudnessWarnings(loudness);
    const uint32_t rows = songLengthInRows(song);
    // Four rows to a beat: at 120 BPM a row lasts 15 / 120 = 0.125 s, so 512 rows give 64 s and
    // "1:04.0". A tempo of 0 gives 0 seconds rather than a division by zero.
    const double seconds = song.tempo ? rows * 15.0 / song.tempo : 0.0;
    char line[256];
    std::string text = song.title + "\nby " + song.artist + " of " + song.group + "\n\n";
    text += padded("Caption", 12) + songCaption(song) + "\n";
    std::snprintf(line, sizeof line, "%s (%u rows at %u BPM)\n", clockText(seconds).c_str(), rows, song.tempo);
    text += padded("Length", 12) + line;
    text += padded("Tempo", 12) + std::to_string(song.tempo) + " BPM\n";
    // "loudness -14.0 LUFS, ..." without its first word, which the column names.
    text += padded("Loudness", 12) + describeLoudness(loudness).substr(9) + " (EBU R 128, one pass at tick " +
            std::to_string(tick) + ")\n";
    // Two samples to a stereo frame, so the total is counted in samples to match clipped.
    text += padded("Clipped", 12) + std::to_string(recording.clipped) + " of " + std::to_string(2 * recording.frames) +
            " samples\n";
    // Each line of the warnings is set under an empty column, indented like the values above it.
    for (size_t at = 0; at < warnings.size();) {
        const size_t end = warnings.find('\n', at);
        text += padded("", 12) + warnings.substr(at, end - at) + "\n";
        at = end + 1;
    }
    text += "\nFiles\n";
    const uint32_t timedMs = timedPlayMilliseconds(song);
    // The timed player's running time is read from the song and shown in the same minutes and
    // seconds form as the length.
    std::snprintf(line, sizeof line, "plays for %s, then exits", clockText(timedMs / 1000.0).c_str());
    const std::string about[2] = {"shows its caption and plays until OK is pressed", line};
    for (int k = 0; k < 2; ++k) {
        text += "  " + padded(names[k], 24) + padded(std::to_string(players[k].size()) + " bytes", 13) + about[k] +
                "\n    (" + describeParts(parts[k], streamBytes) + ")\n";
    }
    for (const char* extension : {".flac", ".wav"}) {
        // Sizes are read back from the files on disk after the recording has finished.
        const uint64_t size = std::filesystem::file_size(base + extension, code);
        text += "  " + padded(stem + extension, 24) + padded(std::to_string(size) + " bytes", 13) +
                "one pass, 16-bit stereo at 44100 Hz\n";
    }
    text += "  " + padded("web/", 24) + padded(std::to_string(page.bytes) + " bytes", 13) +
            "the web page: open web/index.html through a web server (a browser loads no module from a file)\n";
    // Only the file name of the source goes into the commands, so that they read the same wherever
    // the folder was.
    const std::string song_ = std::filesystem::path(songPath).filename().string();
    text += "\nMade with Veltrane 3's songtool from " + song_ + ":\n  songtool release " + song_ + " -o FOLDER --tick " + std::to_string(tick) +
            "\nwhich is the same as\n  songtool exe " + song_ + " -o " + names[0] + "\n  songtool exe " + song_ +
            " --timed -o " + names[1] + "\n  songtool compile " + song_ + " -o song.bin\n  songrender --song song.bin --tick " +
            std::to_string(tick) + " --out " + stem + ".flac (and .wav)\n";
    text += "\nPlays on\n"
            "  64-bit Windows (x86-64): the .exe files, with no runtime to install (they use only KERNEL32,\n"
            "  USER32 and DirectSound); elsewhere under Wine, where the checks play them.\n"
            "  Web browsers with WebAssembly and AudioWorklet: the page.\n"
            "  The recordings play anywhere.\n";
    // The text file is written last. The warnings also go to err, and one summary line goes to
    // out.
    if (!writeFile(base + ".txt", text, out, err)) return kExitError;
    err += warnings;
    out += directory + ": " + names[0] + " (" + std::to_string(players[0].size()) + " bytes), " + names[1] + " (" +
           std::to_string(players[1].size()) + " bytes), web/ (" + std::to_string(page.bytes) + " bytes), " + stem +
           ".flac, " + stem + ".wav, " + stem + ".txt; " +
           describeLoudness(loudness) + "\n";
    return kExitOk;
}

} // namespace songtool
