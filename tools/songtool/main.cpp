// songtool: compiles, decompiles, describes, imports and plays song files.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/songtool/play_cli.h"
#include "tools/songtool/songtool_cli.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string out, err;
    // Playing needs the engine and the sound device, which the rest of the tool does without.
    const bool play = !args.empty() && args[0] == "play";
    int code = play ? songtool::runPlay(args, out, err) : songtool::runSongtool(args, out, err);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    return code;
}
