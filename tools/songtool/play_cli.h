// `songtool play`: a song source or stream through the engine and the sound device, with a status
// line, keys, and --watch.
#pragma once

#include <string>
#include <vector>

namespace songtool {

// args[0] is "play". Plays until q, Ctrl-C or a quit signal; what it shows while playing goes
// straight to standard output and standard error, and out and err get only the errors before it.
int runPlay(const std::vector<std::string>& args, std::string& out, std::string& err);

} // namespace songtool
