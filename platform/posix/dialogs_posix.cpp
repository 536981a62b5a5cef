// Text fallback of the dialogs for a terminal without a display.
#include "platform/platform.h"

#include <cstdio>

void showErrorBox(const char* text)
{
    std::fprintf(stderr, "Veltrane 3 - Error: %s\n", text);
}

void showMessageBox(const char* caption, const char* text)
{
    std::printf("%s\n%s\n", caption, text);
    std::fflush(stdout);
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
}
