// Standard output, standard error and the environment on POSIX systems.
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

void writeOutput(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void writeError(const char* text)
{
    std::fputs(text, stderr);
}

bool environmentHas(const char* name)
{
    return std::getenv(name) != nullptr;
}
