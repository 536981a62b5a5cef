// The built players run as a user would start them, without a display.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {
const std::string kCaption = "[Sondrel3] Morvath - Quandrel";
const std::string kText = "Playing Song ... Press OK to quit";

struct ProgramRun {
    std::string output; // stdout and stderr as they were written
    int exitCode = -1;
};

std::string readFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs a program with no display, the given SDL audio driver and the given standard input. After the
// given seconds it gets SIGTERM (exit code 124 when that ends it), five seconds later SIGKILL (137).
ProgramRun runProgram(const std::string& program, const std::string& driver, const std::string& input, int seconds)
{
    // Names of their own, as test programs may run side by side.
    const std::string stem = ::testing::TempDir() + "veltrane_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string output = stem + "_output.txt";
    const std::string code = stem + "_code.txt";
    const std::string shell = "bash -c 'env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=" + driver + " timeout -k 5 "
        + std::to_string(seconds) + " " + program + " " + input + " >" + output + " 2>&1; echo $? >" + code + "'";
    EXPECT_EQ(std::system(shell.c_str()), 0) << shell;
    ProgramRun run;
    run.output = readFile(output);
    run.exitCode = std::atoi(readFile(code).c_str());
    return run;
}
}

TEST(Player, ShowsItsBoxOnTheTerminalAndExitsZeroOnceConfirmed)
{
    const std::string box = kCaption + "\n" + kText + "\n[OK: press Enter]\n";
    struct Case {
        const char* what;
        const char* driver;
        const char* input;
        std::string output;
    };
    const Case cases[] = {
        {"Enter pressed, device plays", "dummy", "< <(printf \"\\n\")", box},
        {"input at its end, device plays", "dummy", "</dev/null", box},
        {"input closed, device plays", "dummy", "<&-", box},
        // The device is opened first, so its error comes before the box, and the run goes on.
        {"no sound device, input closed", "no-such-driver", "<&-",
            "Veltrane 3 - Error: Couldn't initialize sound: Audio target 'no-such-driver' not available\n" + box},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runProgram(VELTRANE_PLAYER, c.driver, c.input, 60);
        EXPECT_EQ(run.exitCode, 0) << c.what << "\n" << run.output;
        EXPECT_EQ(run.output, c.output) << c.what;
    }
}

TEST(TimedPlayer, ShowsNothingKeepsPlayingAndEndsOnTermination)
{
    // It waits 213 seconds; after two it must still be running, silent on the terminal, and the
    // termination signal must end it at once.
    const ProgramRun run = runProgram(VELTRANE_TIMEDPLAYER, "dummy", "</dev/null", 2);
    EXPECT_EQ(run.exitCode, 124) << run.output;
    EXPECT_EQ(run.output, "");
}
