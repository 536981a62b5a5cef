// songtool: compiles, decompiles, describes, imports, plays and releases song files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/songtool/play_cli.h"
#include "tools/songtool/songtool_cli.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string out, err;
    // Playing and recording a release need the engine, which the rest of the tool does without.
    const std::string command = args.empty() ? std::string() : args[0];
    int code = command == "play"      ? songtool::runPlay(args, out, err)
               : command == "release" ? songtool::runRelease(args, out, err)
                                      : songtool::runSongtool(args, out, err);
    // A source cut short by a full disk would no longer compile: a failed write is an error.
    errno = 0;
    const bool written = std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0;
    if (!written) {
        err += std::string("songtool: cannot write to standard output: ") +
               (errno != 0 ? std::strerror(errno) : "the write failed") + "\n";
        code = songtool::kExitError;
    }
    std::fwrite(err.data(), 1, err.size(), stderr);
    return code;
}
