// `songtool exe`: a Windows player for a song, from the templates the Windows build leaves beside
// the songtool.
#include <filesystem>
#include <system_error>

#include "core/numeric.h"
#include "tools/songtool/song_exe.h"
#include "tools/songtool/song_pack.h"
#include "song/song_place.h"
#include "tools/songtool/songtool_cli.h"

namespace songtool {

// Returns the "windows" directory beside the running executable, found through /proc/self/exe; for
// example /usr/bin/songtool gives /usr/bin/windows. Where that link cannot be read, it returns the
// relative "windows", which is resolved against the current directory.
std::string defaultTemplateDirectory()
{
    std::error_code code;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", code);
    return code ? std::string("windows") : (self.parent_path() / "windows").string();
}

bool readSongSource(const std::string& path, SongData& song, std::string& err)
{
    std::vector<uint8_t> bytes;
    if (!readFile(path, bytes, err)) return false;
    // Streams are refused rather than parsed because the player needs the title, artist and group
    // that only a source carries.
    if (looksLikeStream(bytes)) {
        err += path + ": a song stream holds no title, artist or group; give the song's source\n";
        return false;
    }
    return parseBytes(path, bytes, song, err);
}

// Builds the player in three steps: pack the song into place bytes, read the template, then join
// the packed stream into the template. On any failure it appends one line to err and returns
// false.
bool buildPlayer(const SongData& song, const std::string& songPath, const std::string& templatePath,
                 std::vector<uint8_t>& exe, ExeParts& parts, uint64_t& streamBytes, std::string& err)
{
    std::vector<uint8_t> place;
    std::string error;
    if (!playerSongBytes(song, place, error)) {
        err += songPath + ": " + error + "\n";
        return false;
    }
    // The count handed to describeParts leaves out the place header.
    streamBytes = place.size() - kSongPlaceHeaderBytes;
    std::vector<uint8_t> templateBytes;
    std::string readError;
    // The read error itself is dropped. A missing template is reported with a hint on how to build
    // or point to the players.
    if (!readFile(templatePath, templateBytes, readError)) {
        err += templatePath + ": missing player template (build the Windows players, see README.md, or give "
                              "--templates DIR)\n";
        return false;
    }
    if (!joinSong(templateBytes, packStream(place), exe, parts, error)) {
        err += templatePath + ": " + error + "\n";
        return false;
    }
    return true;
}

int runExe(const std::vector<std::string>& args, std::string& out, std::string& err)
{
    std::string songPath, output, templates, templateFile;
    bool timed = false;
    uint64_t limit = kCompoExeLimit;
    // Starts at 1 because args[0] is the command name.
    for (size_t k = 1; k < args.size(); ++k) {
        const std::string& arg = args[k];
        const bool hasValue = k + 1 < args.size();
        // Checked before any value is taken, so each args[++k] below stays in range.
        if ((arg == "-o" || arg == "--limit" || arg == "--templates" || arg == "--template") && !hasValue) {
            err += "songtool: " + arg + " needs a value\n";
            return kExitError;
        }
        if (arg == "-o") {
            output = args[++k];
        } else if (arg == "--timed") {
            timed = true;
        } else if (arg == "--limit") {
            const std::string& text = args[++k];
            uint32_t value = 0;
            // Any value from 1 to 0xffffffff is accepted; 0 and non-numbers are rejected.
            if (!parseDecimal(text.data(), static_cast<uint32_t>(text.size()), 0xffffffffu, value) || value == 0) {
                err += "songtool: --limit takes a number of bytes, not '" + text + "'\n";
                return kExitError;
            }
            limit = value;
        } else if (arg == "--templates") {
            templates = args[++k];
        } else if (arg == "--template") {
            templateFile = args[++k];
        } else if (!takeSongSource("exe", arg, songPath, err)) {
            return kExitError;
        }
    }
    if (songPath.empty() || output.empty()) {
        err += "songtool: exe needs a song source and -o NAME.exe (see songtool --help)\n";
        return kExitError;
    }
    if (refuseOverwritingInput(songPath, output, err)) return kExitError;
    // --template wins over --templates. For example, "--templates out --timed" gives
    // out/timedplayer.exe.
    if (templateFile.empty()) {
        templateFile = (templates.empty() ? defaultTemplateDirectory() : templates) + "/" +
                       (timed ? "timedplayer.exe" : "player.exe");
    }
    SongData song;
    if (!readSongSource(songPath, song, err)) return kExitError;
    std::vector<uint8_t> exe;
    ExeParts parts;
    uint64_t streamBytes = 0;
    if (!buildPlayer(song, songPath, templateFile, exe, parts, streamBytes, err)) return kExitError;
    // An oversized player is never written. For example, 4200 bytes against a limit of 4096
    // reports "104 over".
    if (exe.size() > limit) {
        err += output + ": " + std::to_string(exe.size()) + " bytes, " + std::to_string(exe.size() - limit) +
               " over the limit of " + std::to_string(limit) + ": " + describeParts(parts, streamBytes) + "\n";
        return kExitError;
    }
    // When the output is "-", the size line goes to err, so it stays apart from whatever writeFile
    // put in out.
    if (!writeFile(output, std::string(exe.begin(), exe.end()), out, err)) return kExitError;
    (output == "-" ? err : out) += output + ": " + std::to_string(exe.size()) + " bytes of " +
                                   std::to_string(limit) + ": " + describeParts(parts, streamBytes) + "\n";
    return kExitOk;
}

} // namespace songtool
