// The terminal of a command-line tool on POSIX systems: termios, poll and sigaction.
#include "platform/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {
// Hold the settings tcgetattr found at the first successful enterKeyMode. While settingsSaved is
// true, a second enterKeyMode returns early, so these original settings are never overwritten by
// key-mode ones.
termios savedSettings{};
bool settingsSaved = false;
// Set once read reports the end of input or an error other than EINTR or EAGAIN; from then on
// waitForKey only sleeps.
bool inputEnded = false;
// Only the signal handler writes this, so it is a volatile sig_atomic_t.
volatile std::sig_atomic_t quitSignal = 0;

void onQuitSignal(int)
{
    quitSignal = 1;
}

void sleepFor(uint32_t milliseconds)
{
    // Splits milliseconds into seconds and nanoseconds, e.g. 1500 gives {1, 500000000}.
    timespec duration{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep stores the time left in duration, so the loop sleeps only the
    // remainder.
    while (nanosleep(&duration, &duration) != 0 && errno == EINTR) {
    }
}
}

bool outputIsTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

uint32_t terminalColumns()
{
    winsize size{};
    if (!outputIsTerminal() || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

bool enterKeyMode()
{
    if (settingsSaved)
        return true;
    if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &savedSettings) != 0)
        return false;
    termios keys = savedSettings;
    // Clearing ISIG turns Ctrl-C into byte 3, not SIGINT; clearing ICRNL keeps Enter as 13.
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    keys.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
    // A read returns as soon as one byte is there, with no timer.
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0)
        return false;
    settingsSaved = true;
    static bool registered = false;
    if (!registered)
        registered = std::atexit(leaveKeyMode) == 0;
    return true;
}

void leaveKeyMode()
{
    if (!settingsSaved)
        return;
    tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
    // Cleared even if tcsetattr failed, so a later enterKeyMode saves fresh settings.
    settingsSaved = false;
}

int waitForKey(uint32_t milliseconds)
{
    if (inputEnded) {
        sleepFor(milliseconds);
        return kNoKey;
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&input, 1, static_cast<int>(milliseconds));
    if (ready <= 0)
        return kNoKey;
    unsigned char key = 0;
    const ssize_t got = read(STDIN_FILENO, &key, 1);
    if (got == 1)
        return key;
    // The end of the input, or an input that cannot be read: from now on only the signals count.
    if (got == 0 || (errno != EINTR && errno != EAGAIN))
        inputEnded = true;
    return kNoKey;
}

void catchQuitSignals()
{
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

bool quitSignalled()
{
    return quitSignal != 0;
}
