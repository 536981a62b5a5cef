// songrender: plays a song stream through the engine without a device and writes the blocks.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/songrender/songrender_cli.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string out, err;
    int code = runSongrender(args, out, err);
    std::fwrite(err.data(), 1, err.size(), stderr);
    // Statistics or help cut short by a full disk are an error, not a success.
    errno = 0;
    const bool written = std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0;
    if (!written || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "songrender: cannot write to standard output: %s\n",
            errno != 0 ? std::strerror(errno) : "the write failed");
        code = 2;
    }
    return code;
}
