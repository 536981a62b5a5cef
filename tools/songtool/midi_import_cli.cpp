// `songtool import`: its options, the files it reads and writes, and the lines it reports.
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "core/constants.h"
#include "core/numeric.h"
#include "tools/songtool/midi_file.h"
#include "tools/songtool/midi_import.h"
#include "tools/songtool/song_source.h"
#include "tools/songtool/songtool_cli.h"

namespace songtool {

namespace {

// Parses text with parseDecimal, using high as the bound, and also rejects anything below low.
// value is only set on success, so a default stored earlier survives a rejected text.
bool parseWhole(const std::string& text, uint32_t low, uint32_t high, uint32_t& value)
{
    uint32_t v = 0;
    if (!parseDecimal(text.data(), static_cast<uint32_t>(text.size()), high, v) || v < low) return false;
    value = v;
    return true;
}

// "1=0:3,10=2:7": MIDI channel (1..16, as musicians count them) = track : slot; the slot may be
// left out, and is then the track's number.
bool parseMap(const std::string& text, ImportOptions& options, std::string& err)
{
    // Walks the comma-separated items, one route each. For "1=0:3,10=2:7", the first item "1=0:3"
    // has '=' at 1 and ':' at 3, which gives channel "1", track "0" and slot "3". A trailing or
    // doubled comma yields an empty item, which has no '=' and is rejected.
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        const size_t equals = item.find('=');
        const size_t colon = item.find(':');
        uint32_t channel = 0, track = 0, slot = 0;
        const bool ok = equals != std::string::npos && parseWhole(item.substr(0, equals), 1, kMidiChannels, channel) &&
                        parseWhole(item.substr(equals + 1, colon == std::string::npos ? std::string::npos
                                                                                       : colon - equals - 1),
                                   0, kMaxTracks - 1, track) &&
                        (colon == std::string::npos ? (slot = track, true)
                                                    : parseWhole(item.substr(colon + 1), 0, kSlotCount - 1, slot));
        // Also rejects a ':' that comes before the '=', as in "1:3=0", so the colon only ever
        // splits track from slot.
        if (!ok || (colon != std::string::npos && colon < equals)) {
            err += "songtool: --map: '" + item + "' is not CHANNEL=TRACK:SLOT (channel 1..16, track 0..15, slot 0..31)\n";
            return false;
        }
        // Channels are given as 1..16 and were checked against that range, so the index is always
        // 0..15.
        ChannelRoute& route = options.routes[channel - 1];
        // routes keeps its state across repeated --map options, so "--map 1=0 --map 1=2" is
        // refused here too.
        if (route.mapped) {
            err += "songtool: --map: channel " + std::to_string(channel) + " is mapped twice\n";
            return false;
        }
        route = ChannelRoute{true, track, slot};
        if (comma == std::string::npos) return true;
        from = comma + 1;
    }
}

// Longest track name looked up as a file, well inside the 255 bytes a file name may have.
constexpr size_t kInstrumentNameLimit = 200;

// A track name names DIR/NAME.instrument only when it cannot step outside DIR or name anything
// odd: no separator, no control character, no leading dot (so neither "." nor ".."), not too long.
bool safeFileName(const std::string& name)
{
    // A leading '.' rules out "." and "..", and it also rules out every hidden name.
    if (name.empty() || name.size() > kInstrumentNameLimit || name[0] == '.') return false;
    for (unsigned char c : name) {
        // Both separators and every control character are refused whatever the platform, so the
        // name cannot leave the folder or hold a line break.
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
    }
    return true;
}

// Looks a track's instrument up in the folder: the file DIR/NAME.instrument holding one
// instrument block, as the plugin writes it.
InstrumentFinder folderFinder(const std::string& folder)
{
    // Captures the folder by value, so the finder stays usable after folderFinder returns.
    return [folder](const std::string& trackName, InstrumentSlot& instrument, std::string& notice) {
        const std::string without = "written as an instrument without parameters";
        if (trackName.empty()) {
            notice = "its MIDI track has no name to find an instrument file by: " + without;
            return InstrumentLookup::Missing;
        }
        if (!safeFileName(trackName)) {
            notice = "the track name " + quoteString(trackName) + " cannot name a file in " + folder + ": " + without;
            return InstrumentLookup::Missing;
        }
        const std::string path = (std::filesystem::path(folder) / (trackName + ".instrument")).string();
        std::error_code code;
        // symlink_status does not follow links, so a link is found even if its target is gone; its
        // read error then stops the import. When the status cannot be read at all, exists is false
        // and the slot is written without parameters.
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, code))) {
            notice = "no " + path + ": " + without;
            return InstrumentLookup::Missing;
        }
        std::vector<uint8_t> bytes;
        std::string err;
        if (!readFile(path, bytes, err)) {
            // A notice is one line, so only the first line of readFile's message is kept.
            notice = err.substr(0, err.find('\n'));
            return InstrumentLookup::Failed;
        }
        std::vector<std::string> problems;
        // The slot number written in the file is read but not used. The instrument goes into the
        // slot the caller passes.
        uint32_t slot = 0;
        InstrumentSlot parsed;
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (!parseInstrumentSource(text, path, slot, parsed, problems)) {
            notice = problems.front();
            return InstrumentLookup::Failed;
        }
        // instrument is only overwritten once the whole file has parsed.
        instrument = parsed;
        notice = "instrument from " + path;
        return InstrumentLookup::Found;
    };
}

// instruments is empty when no --instruments was given. It is either a song file or a folder,
// which runImport decides.
struct ImportArguments {
    std::string input;
    std::string output;
    std::string instruments;
    ImportOptions options;
};

// Scanning starts at args[1]; args[0] is never read as an option or a file.
bool parseImportArguments(const std::vector<std::string>& args, ImportArguments& a, std::string& err)
{
    std::vector<std::string> files;
    bool haveOutput = false;
    for (size_t k = 1; k < args.size(); ++k) {
        const std::string& arg = args[k];
        const bool takesValue = arg == "-o" || arg == "--map" || arg == "--grid" || arg == "--tempo" ||
                                arg == "--instruments";
        // A value-taking option given as the last argument would otherwise index past the end of
        // args.
        if (takesValue && k + 1 == args.size()) {
            err += "songtool: " + arg + " needs a value (see songtool --help)\n";
            return false;
        }
        if (arg == "-o") {
            a.output = args[++k];
            haveOutput = true;
        } else if (arg == "--map") {
            if (!parseMap(args[++k], a.options, err)) return false;
        } else if (arg == "--grid") {
            // The range starts at 1, so a given --grid can never reach the 0 that means four rows
            // a quarter note.
            if (!parseWhole(args[++k], 1, 256, a.options.rowsPerBar)) {
                err += "songtool: --grid takes the rows of a bar, 1 to 256, not '" + args[k] + "'\n";
                return false;
            }
        } else if (arg == "--tempo") {
            const std::string& text = args[++k];
            char* end = nullptr;
            const double bpm = std::strtod(text.c_str(), &end);
            // strtod alone would accept signs, exponents, "inf", hex and leading spaces. The
            // character check leaves only digits and dots, so "1e2" is refused although it reads
            // as 100, while "120." is accepted.
            if (text.empty() || *end != '\0' || !std::isfinite(bpm) || bpm < 1 || bpm > 10000 ||
                text.find_first_not_of("0123456789.") != std::string::npos) {
                err += "songtool: --tempo takes quarter notes a minute, 1 to 10000, not '" + text + "'\n";
                return false;
            }
            a.options.quartersPerMinute = bpm;
        } else if (arg == "--instruments") {
            a.instruments = args[++k];
        } else if (arg == "--full-velocity") {
            a.options.fullVelocity = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            err += "songtool: unknown option '" + arg + "' for import (see songtool --help)\n";
            return false;
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 1) {
        err += "songtool: import takes exactly one MIDI file (see songtool --help)\n";
        return false;
    }
    a.input = files[0];
    if (!haveOutput) {
        err += "songtool: import needs -o OUTPUT (see songtool --help)\n";
        return false;
    }
    // Writing over what was just read would lose it for good.
    std::error_code code;
    // If a path does not exist yet, equivalent reports false and sets code, so a fresh output file
    // passes. An output of "-" is never compared.
    for (const std::string* read : {&a.input, &a.instruments}) {
        if (!read->empty() && a.output != "-" && std::filesystem::equivalent(*read, a.output, code)) {
            err += "songtool: -o " + a.output + " would overwrite the file it reads\n";
            return false;
        }
    }
    return true;
}

} // namespace

// The order matters: arguments, MIDI file, instrument source, import, then a compile check of the
// result. Only after that is the file written and the notices reported.
int runImport(const std::vector<std::string>& args, std::string& out, std::string& err)
{
    ImportArguments a;
    if (!parseImportArguments(args, a, err)) return kExitError;
    std::vector<uint8_t> bytes;
    if (!readFile(a.input, bytes, err)) return kExitError;
    MidiFile midi;
    std::string error;
    if (!readMidiFile(bytes, a.input, midi, error)) {
        err += error + "\n";
        return kExitError;
    }
    SongData instruments;
    std::error_code code;
    // is_directory is false on any error, so a path that cannot be inspected is read as a song
    // file, and readFile reports the problem.
    const bool folder = !a.instruments.empty() && std::filesystem::is_directory(a.instruments, code);
    if (!a.instruments.empty() && !folder) {
        std::vector<uint8_t> songBytes;
        if (!readFile(a.instruments, songBytes, err)) return kExitError;
        // The instrument song is decoded when looksLikeStream accepts its bytes, and parsed as
        // source otherwise.
        const bool ok = looksLikeStream(songBytes) ? decodeBytes(a.instruments, songBytes, instruments, err)
                                                   : parseBytes(a.instruments, songBytes, instruments, err);
        if (!ok) return kExitError;
    }
    ImportResult result;
    // A song pointer and a finder are mutually exclusive: a folder gives a finder and no song, a
    // file gives a song and no finder.
    const bool song = !a.instruments.empty() && !folder;
    if (!importMidi(midi, a.input, a.options, song ? &instruments : nullptr, a.instruments, result, error,
                    folder ? folderFinder(a.instruments) : InstrumentFinder{})) {
        err += error + "\n";
        return kExitError;
    }
    const std::string text = result.header + writeSource(result.song);
    // The import promises a source that compiles; a fault here must not hand over one that does not.
    SongData check;
    std::vector<std::string> problems;
    // The text is parsed back before writing, so a source that fails to compile never replaces the
    // output.
    if (!parseSource(text, a.output, check, problems)) {
        err += a.input + ": the imported source does not compile: " + problems.front() + "\n";
        return kExitError;
    }
    if (!writeFile(a.output, text, out, err)) return kExitError;
    // Notices and the summary go to err, each prefixed with the input name, and only after the
    // write succeeded.
    for (const std::string& line : result.notices) err += a.input + ": " + line + "\n";
    err += a.input + ": " + result.summary + "\n";
    return kExitOk;
}

} // namespace songtool
