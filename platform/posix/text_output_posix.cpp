// Standard output, standard error and the environment on POSIX systems.
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void writeOutput(const char* text)
{
    std::fputs(text, stdout);
    // Flushed on every call so that text without a newline appears at once.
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

bool environmentValue(const char* name, char* buffer, uint32_t size)
{
    const char* value = std::getenv(name);
    // A value fits only with its terminator: with size 8, at most 7 characters. Otherwise the
    // buffer is left untouched.
    if (value == nullptr || std::strlen(value) >= size)
        return false;
    std::memcpy(buffer, value, std::strlen(value) + 1);
    return true;
}
