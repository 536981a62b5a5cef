// The songtool command line: compile, decompile, stats and import over files.
#include "tools/songtool/songtool_cli.h"

#include <cstring>
#include <filesystem>

#include "platform/tool_files.h"

#include "tools/songtool/song_binary.h"
#include "tools/songtool/song_exe.h"
#include "tools/songtool/song_header.h"
#include "tools/songtool/song_pack.h"
#include "tools/songtool/song_source.h"
#include "tools/songtool/song_stats.h"

namespace songtool {

namespace {

// The help command prints this to standard output; running with no arguments prints it to standard
// error and fails.
const char* const kUsage =
    "usage: songtool compile SOURCE -o STREAM [--packed | --player] [--c-array | --c-header [--name ID]]\n"
    "       songtool decompile STREAM -o SOURCE\n"
    "       songtool pack STREAM -o PACKED [--c-array]\n"
    "       songtool unpack PACKED -o STREAM\n"
    "       songtool stats FILE [--source | --stream]\n"
    "       songtool import MIDIFILE -o SOURCE [--map CH=TRACK:SLOT,...] [--grid ROWS] [--tempo BPM]\n"
    "                       [--instruments SONG|DIR] [--full-velocity]\n"
    "       songtool play SONG [--from POS] [--loop FIRST:LAST] [--solo SLOTS] [--mute SLOTS] [--watch]\n"
    "                     [--tick T]\n"
    "       songtool exe SOURCE -o NAME.exe [--timed] [--limit BYTES] [--templates DIR]\n"
    "       songtool web SOURCE -o DIRECTORY [--page DIR]\n"
    "       songtool release SOURCE -o DIRECTORY [--tick T] [--templates DIR] [--page DIR]\n"
    "       songtool --help\n"
    "\n"
    "compile    reads a song source and writes its song stream; with --c-array it writes a C++ file\n"
    "           defining kEmbeddedSong and kEmbeddedSongSize instead. --packed packs the stream as\n"
    "           pack does; --player packs what the Windows players carry: the caption and the timed\n"
    "           player's time from the song header, then the stream. --c-header writes a C header for\n"
    "           programs that link the library (include/veltrane.h): the packed stream as ID_data\n"
    "           and ID_size, the instrument names by slot as ID_instrument_names (ID is song unless\n"
    "           --name gives one).\n"
    "decompile  reads a song stream and writes its source in the canonical layout. The stream holds\n"
    "           no instrument names, so instruments are named slot0, slot1, ...\n"
    "pack       packs a file (a song stream or any bytes) for the players, which unpack it at start;\n"
    "           with --c-array it writes a C++ file defining kPackedSong, kPackedSongSize and\n"
    "           kUnpackedSongSize instead. Prints the sizes.\n"
    "unpack     gives back the bytes a pack made.\n"
    "stats      prints what a song holds: instruments, patterns, cells, notes, playlist, length.\n"
    "           FILE is read as a stream when its first 32 bytes hold control bytes, else as source.\n"
    "import     turns a Standard MIDI File into a song source (see tools/songtool/README.md):\n"
    "           --map 1=0:3,10=2:7  MIDI channel 1 onto track 0 with instrument slot 3, channel 10 onto\n"
    "                               track 2 with slot 7; other channels are left out. Without --map each\n"
    "                               channel with notes takes the next track, and the slot of its number.\n"
    "           --grid ROWS         rows a bar (1..256) of the time signature at the first note;\n"
    "                               by default 4 rows a quarter note, 16 a bar of 4/4\n"
    "           --tempo BPM         quarter notes a minute instead of the file's tempo\n"
    "           --instruments SONG  copy the instruments of a song source or stream; without it every slot\n"
    "                               in use is written empty for you to fill\n"
    "           --full-velocity     every note at full velocity, written as C-4 03, not as raw bytes\n"
    "           What could not be kept is listed on standard error, one line each, then a summary.\n"
    "play       plays a song source or stream on the sound device (see tools/songtool/README.md):\n"
    "           --from POS          start at a row (1033), a bar and beat (65.2) or a time (1:40, 1:40.5);\n"
    "                               the part before it is rendered silently first, so it sounds exactly\n"
    "                               as in the whole song\n"
    "           --loop FIRST:LAST   play those rows (or BAR.BEAT to BAR.BEAT) over and over\n"
    "           --solo SLOTS        hear only these instrument slots (0,3 or names of the source)\n"
    "           --mute SLOTS        do not hear these; every instrument still plays its notes\n"
    "           --watch             compile the file again whenever it is saved and swap the new\n"
    "                               version in where the song is; errors keep the last good version\n"
    "           --tick T            use T for every value seeded from the clock, as songrender --tick\n"
    "                               does, so that two plays give the same samples\n"
    "           Space pauses and resumes, q or Ctrl-C quits. A status line shows the position, the\n"
    "           pattern of each track, the render thread's load and the underruns.\n"
    "exe        writes the Windows player of the song (with --timed the timed player): a template\n"
    "           the Windows build leaves in windows/ beside the songtool (or in --templates DIR) with\n"
    "           the song packed and joined in; no compiler is run. Fails when the file passes\n"
    "           --limit BYTES (32768 by default) and prints where the bytes go. The source needs a\n"
    "           header (title, artist, group).\n"
    "web        writes into DIRECTORY the web page of the song: the page and modules the web build\n"
    "           leaves in web/ beside the songtool (or in --page DIR), titled from the song header,\n"
    "           with the song's stream (song.bin) and its instruments' names on the meters.\n"
    "release    writes into DIRECTORY what goes to a party or an archive: both players (NAME.exe,\n"
    "           NAME-timed.exe, NAME from the title), the web page (web/), one pass at tick T (1 by default) as NAME.flac and\n"
    "           NAME.wav, and NAME.txt: title, artist, group, length, tempo, loudness, sizes, the\n"
    "           commands and the platforms. The same song and tick give the same files.\n"
    "-o -       writes to standard output. -o never replaces the input, a read-only file or anything\n"
    "           but a regular file; inputs are regular files of at most 64 MiB.\n"
    "Exit code 0 on success, 2 on any error (one line each, as FILE:LINE: what is wrong).\n";

} // namespace

// Opens with kReadLimit as the size cap. A failure to open says "cannot open"; other failures, a
// file too large among them, say "cannot read".
bool readFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& err)
{
    const char* reason = "";
    uint64_t size = 0;
    const int fd = openRegularFile(path.c_str(), kReadLimit, &size, &reason);
    if (fd < 0) {
        err += path + (fd == kCannotOpen ? ": cannot open: " : ": cannot read: ") + reason;
        // The extra note depends on an exact match of the reason text returned by openRegularFile.
        err += std::strcmp(reason, "is too large") == 0 ? " (more than the 64 MiB songtool reads)\n" : "\n";
        return false;
    }
    bytes.resize(size);
    uint64_t done = 0;
    const bool read = readFromFile(fd, bytes.data(), size, &done, &reason);
    // The descriptor is closed before the result is checked, so it is closed on both paths.
    closeFile(fd);
    if (!read) {
        err += path + ": cannot read: " + reason + "\n";
        return false;
    }
    // Shrinks the buffer to the bytes actually read, in case fewer arrived than the size given at
    // open.
    bytes.resize(done);
    return true;
}

// An output of "-" appends the data to out and touches no file; otherwise replaceFile writes the
// path.
bool writeFile(const std::string& path, const std::string& data, std::string& out, std::string& err)
{
    if (path == "-") {
        out += data;
        return true;
    }
    // Said apart from the other refusals, as songtool has always said it.
    std::error_code code;
    const auto status = std::filesystem::status(path, code);
    // If status fails, for example because the path does not exist yet, the check is skipped and
    // replaceFile decides.
    if (!code && std::filesystem::is_directory(status)) {
        err += path + ": cannot write: is not a regular file\n";
        return false;
    }
    const char* reason = "";
    if (!replaceFile(path.c_str(), reinterpret_cast<const uint8_t*>(data.data()), data.size(), &reason)) {
        err += path + ": cannot write: " + reason + "\n";
        return false;
    }
    return true;
}

// A lone "-" is taken as a path, since only arguments longer than one character that begin with
// '-' are refused as options. A second path is refused, so the call fails once songPath is set.
bool takeSongSource(const std::string& command, const std::string& arg, std::string& songPath, std::string& err)
{
    if (arg.size() > 1 && arg[0] == '-') {
        err += "songtool: unknown option '" + arg + "' for " + command + " (see songtool --help)\n";
        return false;
    }
    if (!songPath.empty()) {
        err += "songtool: " + command + " takes exactly one song source (see songtool --help)\n";
        return false;
    }
    songPath = arg;
    return true;
}

// Returns true when it refuses, after adding the message. Standard output never counts as the
// input.
bool refuseOverwritingInput(const std::string& input, const std::string& output, std::string& err)
{
    if (output == "-" || !sameFile(input.c_str(), output.c_str())) return false;
    err += "songtool: -o " + output + " would overwrite the file it reads\n";
    return true;
}

namespace {

// At most kShownErrors messages are copied; beyond that one line gives how many were left out, as
// errors.size() - kShownErrors.
void reportErrors(const std::vector<std::string>& errors, const std::string& file, std::string& err)
{
    for (size_t k = 0; k < errors.size() && k < kShownErrors; ++k) err += errors[k] + "\n";
    if (errors.size() > kShownErrors) {
        err += file + ": " + std::to_string(errors.size() - kShownErrors) + " more errors not shown\n";
    }
}

} // namespace

// A stream opens with 32 presence bytes, mostly 0 or 1; a source is text.
bool looksLikeStream(const std::vector<uint8_t>& bytes)
{
    // Only the first kSlotCount bytes are tested. Any control byte other than tab, LF or CR marks
    // a stream, so presence bytes of 0 or 1 do. Empty input counts as source.
    for (size_t k = 0; k < bytes.size() && k < kSlotCount; ++k) {
        uint8_t b = bytes[k];
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return true;
    }
    return false;
}

bool parseBytes(const std::string& path, const std::vector<uint8_t>& bytes, SongData& song, std::string& err)
{
    std::vector<std::string> errors;
    // The text view points into bytes without copying, so bytes must stay alive while parseSource
    // runs.
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!parseSource(text, path, song, errors)) {
        reportErrors(errors, path, err);
        return false;
    }
    return true;
}

bool decodeBytes(const std::string& path, const std::vector<uint8_t>& bytes, SongData& song, std::string& err)
{
    std::string error;
    if (!decodeStream(bytes, path, song, error)) {
        err += error + "\n";
        return false;
    }
    return true;
}

namespace {

bool isCIdentifier(const std::string& text)
{
    // Refuses empty text or a leading digit; every character must be an ASCII letter, digit or
    // underscore.
    if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

struct Arguments {
    std::string command;
    std::vector<std::string> files;
    std::string output;
    bool haveOutput = false;
    bool cArray = false;
    bool cHeader = false;
    std::string name = "song";
    bool packed = false;
    bool player = false;
    bool forceSource = false;
    bool forceStream = false;
};

bool parseArguments(const std::vector<std::string>& args, Arguments& a, std::string& err)
{
    a.command = args[0];
    for (size_t k = 1; k < args.size(); ++k) {
        const std::string& arg = args[k];
        if (arg == "-o") {
            if (k + 1 == args.size()) {
                err += "songtool: -o needs a file name\n";
                return false;
            }
            a.output = args[++k];
            a.haveOutput = true;
        } else if (arg == "--c-array" && (a.command == "compile" || a.command == "pack")) {
            a.cArray = true;
        } else if (arg == "--c-header" && a.command == "compile") {
            a.cHeader = true;
        } else if (arg == "--name" && a.command == "compile") {
            if (k + 1 == args.size() || !isCIdentifier(args[k + 1])) {
                err += "songtool: --name needs a C identifier (letters, digits and _, not first a digit)\n";
                return false;
            }
            a.name = args[++k];
        } else if (arg == "--packed" && a.command == "compile") {
            a.packed = true;
        } else if (arg == "--player" && a.command == "compile") {
            a.player = true;
        } else if (arg == "--source" && a.command == "stats") {
            a.forceSource = true;
        } else if (arg == "--stream" && a.command == "stats") {
            a.forceStream = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            err += "songtool: unknown option '" + arg + "' for " + a.command + " (see songtool --help)\n";
            return false;
        } else {
            a.files.push_back(arg);
        }
    }
    if (a.files.size() != 1) {
        err += "songtool: " + a.command + " takes exactly one input file (see songtool --help)\n";
        return false;
    }
    // stats writes its lines to standard output, so only it may go without -o.
    if (a.command != "stats" && !a.haveOutput) {
        err += "songtool: " + a.command + " needs -o OUTPUT (see songtool --help)\n";
        return false;
    }
    if (a.cHeader && (a.cArray || a.packed || a.player)) {
        err += "songtool: --c-header writes the packed stream itself and excludes --c-array, --packed and --player\n";
        return false;
    }
    if (a.forceSource && a.forceStream) {
        err += "songtool: --source and --stream exclude each other\n";
        return false;
    }
    return true;
}

// The size statistics go to standard error when the packed bytes go to standard output.
int writePacked(const std::vector<uint8_t>& stream, const std::string& input, const Arguments& a, std::string& out,
                std::string& err)
{
    // Uses kUnpackLimit, the same limit that unpack passes to unpackStream.
    if (stream.size() > kUnpackLimit) {
        err += input + ": too large to pack (at most " + std::to_string(kUnpackLimit) + " bytes)\n";
        return kExitError;
    }
    std::vector<uint8_t> packed = packStream(stream);
    std::string data = a.cArray ? writePackedCArray(packed, static_cast<uint32_t>(stream.size()), input)
                                : std::string(packed.begin(), packed.end());
    if (!writeFile(a.output, data, out, err)) return kExitError;
    (a.output == "-" ? err : out) += input + ": " + std::to_string(stream.size()) + " bytes packed to " +
                                     std::to_string(packed.size()) + "\n";
    return kExitOk;
}

} // namespace

// import, exe and web get the whole argument list and parse it themselves. The other commands run
// in a fixed order: parse the arguments, refuse an output that is the input, read the input, then
// act on it.
int runSongtool(const std::vector<std::string>& args, std::string& out, std::string& err)
{
    if (args.empty()) {
        err += kUsage;
        return kExitError;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        out += kUsage;
        return kExitOk;
    }
    if (args[0] == "import") return runImport(args, out, err);
    if (args[0] == "exe") return runExe(args, out, err);
    if (args[0] == "web") return runWeb(args, out, err);
    if (args[0] != "compile" && args[0] != "decompile" && args[0] != "stats" && args[0] != "pack" &&
        args[0] != "unpack") {
        err += "songtool: unknown command '" + args[0] + "' (see songtool --help)\n";
        return kExitError;
    }
    Arguments a;
    if (!parseArguments(args, a, err)) return kExitError;
    const std::string& input = a.files[0];
    // This check comes before reading, so an output naming the input is refused before anything is
    // written.
    if (a.haveOutput && refuseOverwritingInput(input, a.output, err)) return kExitError;
    std::vector<uint8_t> bytes;
    if (!readFile(input, bytes, err)) return kExitError;
    SongData song;

    if (a.command == "compile") {
        if (!parseBytes(input, bytes, song, err)) return kExitError;
        // --player is tested first, so it takes effect even if --packed or --c-array were also
        // given; its bytes are always written packed.
        if (a.player) {
            std::vector<uint8_t> place;
            std::string error;
            if (!playerSongBytes(song, place, error)) {
                err += input + ": " + error + "\n";
                return kExitError;
            }
            std::vector<uint8_t> packed = packStream(place);
            return writeFile(a.output, std::string(packed.begin(), packed.end()), out, err) ? kExitOk : kExitError;
        }
        std::vector<uint8_t> stream = encodeStream(song);
        // With both --packed and --c-array, writePacked writes the packed C++ array.
        if (a.packed) return writePacked(stream, input, a, out, err);
        if (a.cHeader) {
            if (stream.size() > kUnpackLimit) {
                err += input + ": too large to pack (at most " + std::to_string(kUnpackLimit) + " bytes)\n";
                return kExitError;
            }
            return writeFile(a.output, writeCHeader(packStream(stream), song, input, a.name), out, err) ? kExitOk
                                                                                                   : kExitError;
        }
        // A plain --c-array writes the unpacked stream, together with the caption and the timed
        // player's milliseconds.
        std::string data = a.cArray ? writeCArray(stream, input, songCaption(song), timedPlayMilliseconds(song))
                                    : std::string(stream.begin(), stream.end());
        return writeFile(a.output, data, out, err) ? kExitOk : kExitError;
    }
    // pack takes the file's bytes as they are, without parsing them as a song.
    if (a.command == "pack") return writePacked(bytes, input, a, out, err);
    if (a.command == "unpack") {
        std::vector<uint8_t> stream;
        if (!unpackStream(bytes, stream, kUnpackLimit)) {
            err += input + ": not a packed file, or a cut or damaged one\n";
            return kExitError;
        }
        return writeFile(a.output, std::string(stream.begin(), stream.end()), out, err) ? kExitOk : kExitError;
    }
    if (a.command == "decompile") {
        if (!decodeBytes(input, bytes, song, err)) return kExitError;
        size_t missing = 0;
        for (const EntryData& e : song.entries) missing += findPattern(song, e.patternId) == nullptr;
        if (missing) {
            err += input + ": warning: " + std::to_string(missing) +
                   " playlist entries name a pattern the stream does not hold; the players skip them and "
                   "compile refuses them\n";
        }
        return writeFile(a.output, writeSource(song), out, err) ? kExitOk : kExitError;
    }
    // --stream forces decoding and --source forces parsing; with neither, the first bytes decide.
    if (a.forceStream || (!a.forceSource && looksLikeStream(bytes))) {
        if (!decodeBytes(input, bytes, song, err)) return kExitError;
        out += writeStatistics(song, bytes.size());
    } else {
        if (!parseBytes(input, bytes, song, err)) return kExitError;
        // For a source, the stream size reported is that of the stream that encoding it would
        // produce.
        out += writeStatistics(song, encodeStream(song).size());
    }
    return kExitOk;
}

} // namespace songtool
