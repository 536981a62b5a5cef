// The songtool command line: compile, decompile and stats over files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

} // namespace songtool
