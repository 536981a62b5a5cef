// The songrender command line: renders the song offline, writes it to a sound file, or writes the song stream.
#pragma once

#include <string>
#include <vector>

// Runs one command (arguments without the program name). What goes to standard output (help,
// statistics) and standard error (errors, the timing line) is returned in out and err; the result
// is the exit code, 0 or 2. Only the progress shown on a terminal goes straight to standard error,
// while the render runs.
int runSongrender(const std::vector<std::string>& args, std::string& out, std::string& err);
