// Standard output, standard error and the environment through the kernel, without a C runtime.
#include "platform/platform.h"

#include <windows.h>

namespace {
void writeTo(DWORD which, const char* text)
{
    DWORD length = 0;
    while (text[length] != '\0')
        ++length;
    // A window program started from its icon has no such handle; the write then fails quietly.
    DWORD written = 0;
    WriteFile(GetStdHandle(which), text, length, &written, nullptr);
}
}

void writeOutput(const char* text)
{
    writeTo(STD_OUTPUT_HANDLE, text);
}

void writeError(const char* text)
{
    writeTo(STD_ERROR_HANDLE, text);
}

bool environmentHas(const char* name)
{
    // Without room for the value the call reports the room it needs, at least 1 for the terminator
    // of an empty value, and 0 only when the variable is not there.
    return GetEnvironmentVariableA(name, nullptr, 0) != 0;
}

bool environmentValue(const char* name, char* buffer, uint32_t size)
{
    // The length without the terminator when the value fits, else the room it needs.
    const DWORD length = GetEnvironmentVariableA(name, buffer, size);
    if (length != 0)
        return length < size;
    // 0 both for an empty value and for none.
    if (size == 0 || !environmentHas(name))
        return false;
    buffer[0] = '\0';
    return true;
}
