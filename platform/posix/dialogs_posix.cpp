// The player's box and the error box: SDL's message box on a display, else the terminal.
#include "platform/platform.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>

namespace {
constexpr const char* kErrorCaption = "Veltrane 3 - Error";

bool displayAvailable()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && x11[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

// False when there is no display or SDL cannot reach it; the caller then uses the terminal.
bool showSdlBox(Uint32 flags, const char* caption, const char* text)
{
    return displayAvailable() && SDL_ShowSimpleMessageBox(flags, caption, text, nullptr) == 0;
}
}

void showErrorBox(const char* text)
{
    if (showSdlBox(SDL_MESSAGEBOX_ERROR, kErrorCaption, text))
        return;
    std::fprintf(stderr, "%s: %s\n", kErrorCaption, text);
    std::fflush(stderr);
}

void showMessageBox(const char* caption, const char* text)
{
    if (showSdlBox(SDL_MESSAGEBOX_INFORMATION, caption, text))
        return;
    std::printf("%s\n%s\n[OK: press Enter]\n", caption, text);
    std::fflush(stdout);
    // Enter confirms; the end of the input (or no input at all) counts as OK too.
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
}
