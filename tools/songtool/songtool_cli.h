// The songtool command line: compile, decompile, stats and import over files.
#pragma once

#include <cstdint>
#include <string>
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
// True, with the line said, when output is the input itself (through a link or another path).
bool refuseOverwritingInput(const std::string& input, const std::string& output, std::string& err);
bool looksLikeStream(const std::vector<uint8_t>& bytes);
bool parseBytes(const std::string& path, const std::vector<uint8_t>& bytes, SongData& song, std::string& err);
bool decodeBytes(const std::string& path, const std::vector<uint8_t>& bytes, SongData& song, std::string& err);

} // namespace songtool
