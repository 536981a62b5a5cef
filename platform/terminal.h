// The terminal of a command-line tool: keys as they are pressed, the width for a status line, and
// quit signals turned into a flag. POSIX only; the players never use it.
#pragma once

#include <cstdint>

bool outputIsTerminal();
// Columns of the terminal on standard output; 0 when it is none or cannot tell.
uint32_t terminalColumns();

// When standard input is a terminal, each key arrives at once, without echo, and Ctrl-C and Ctrl-Z
// arrive as keys (3 and 26) instead of signals. False, and nothing changed, when it is no terminal.
bool enterKeyMode();
// Puts back the settings enterKeyMode found; harmless when there is nothing to put back. Also
// registered to run at exit.
void leaveKeyMode();

constexpr int kNoKey = -1;
// Waits up to the milliseconds for a byte of standard input. kNoKey when none came; after the end
// of the input (or without one) it only waits.
int waitForKey(uint32_t milliseconds);

// From here on SIGINT, SIGTERM and SIGHUP set a flag instead of ending the process, so the tool can
// close the device and restore the terminal first.
void catchQuitSignals();
bool quitSignalled();
