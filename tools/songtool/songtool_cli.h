// The songtool command line: compile, decompile, stats and import over files.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/songtool/song_data.h"

namespace songtool {

constexpr int kExitOk = 0;
constexpr int kExitError = 2;
// At most this many source errors are shown; the rest are counted in one more line.
constexpr size_t kShownErrors = 20;
// pack and unpack take files up to this size (64 MiB), far above any song.
constexpr uint32_t kUnpackLimit = 1u << 26;

// Runs one command (arguments without the program name). What goes to standard output and
// standard error is returned in out and err; the result is the exit code.
int runSongtool(const std::vector<std::string>& args, std::string& out, std::string& err);

// `songtool import` (midi_import_cli.cpp); args[0] is "import".
int runImport(const std::vector<std::string>& args, std::string& out, std::string& err);

// `songtool exe` (exe_cli.cpp); args[0] is "exe".
int runExe(const std::vector<std::string>& args, std::string& out, std::string& err);
// The web page of a song, read from the page template and made for the song, to be written.
struct WebPage {
    std::vector<std::pair<std::string, std::string>> files; // name, bytes
    uint64_t bytes = 0;
    uint64_t plainModuleBytes = 0; // veltrane.wasm, which a browser with WebAssembly SIMD skips
    uint64_t streamBytes = 0;
};
// False with one line in err when the song has no header or the template lacks a file.
bool readWebPage(const SongData& song, const std::string& songPath, const std::string& pageDirectory, WebPage& page,
                 std::string& err);
bool writeWebPage(const WebPage& page, const std::string& directory, std::string& out, std::string& err);
// `songtool web` (web_cli.cpp); args[0] is "web".
int runWeb(const std::vector<std::string>& args, std::string& out, std::string& err);
// Where web finds the page without --page: the folder web/ beside the songtool.
std::string defaultPageDirectory();
// A song source for exe, web and release (a stream holds no header): false with the lines in err.
bool readSongSource(const std::string& path, SongData& song, std::string& err);

// `songtool release` (release_cli.cpp, in the library with the engine, as play); args[0] is "release".
int runRelease(const std::vector<std::string>& args, std::string& out, std::string& err);
// Where exe finds the player templates without --templates: the folder windows/ beside the songtool.
std::string defaultTemplateDirectory();

// Every file read is a regular one of at most this size: a device or a pipe could give bytes
// without end or none ever.
constexpr uint64_t kReadLimit = uint64_t(1) << 26;

// Shared by the commands. Each failure adds its lines ("FILE: what is wrong") to err.
bool readFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& err);
// "-" appends to out. Anything else is written under a fresh name beside path and renamed over it:
// only regular files are replaced, a read-only one is refused, and a failed write leaves the file
// as it was.
bool writeFile(const std::string& path, const std::string& data, std::string& out, std::string& err);
// The one free argument of exe, web and release, the song source: an unknown option or a second
// source is refused with its line.
bool takeSongSource(const std::string& command, const std::string& arg, std::string& songPath, std::string& err);
// True, with the line said, when output is the input itself (through a link or another path).
bool refuseOverwritingInput(const std::string& input, const std::string& output, std::string& err);
bool looksLikeStream(const std::vector<uint8_t>& bytes);
bool parseBytes(const std::string& path, const std::vector<uint8_t>& bytes, SongData& song, std::string& err);
bool decodeBytes(const std::string& path, const std::vector<uint8_t>& bytes, SongData& song, std::string& err);

} // namespace songtool
