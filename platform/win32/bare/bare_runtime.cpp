// What compiled C++ expects of a C and C++ runtime, for the Windows programs built without one.
#include <cstddef>

#include "platform/platform.h"

// The string instructions: small, and quick on every processor of this century for the sizes the
// engine copies. Written in assembly so that the compiler cannot turn them back into calls.
extern "C" void* memcpy(void* destination, const void* source, size_t bytes)
{
    void* to = destination;
    __asm__ volatile("rep movsb" : "+D"(to), "+S"(source), "+c"(bytes) : : "memory");
    return destination;
}

extern "C" void* memset(void* destination, int value, size_t bytes)
{
    void* to = destination;
    __asm__ volatile("rep stosb" : "+D"(to), "+c"(bytes) : "a"(value) : "memory");
    return destination;
}

extern "C" void* memmove(void* destination, const void* source, size_t bytes)
{
    auto* to = static_cast<unsigned char*>(destination);
    auto* from = static_cast<const unsigned char*>(source);
    if (to <= from || to >= from + bytes)
        return memcpy(destination, source, bytes);
    // Overlapping with the destination above: copy from the last byte down.
    to += bytes - 1;
    from += bytes - 1;
    __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(to), "+S"(from), "+c"(bytes) : : "memory");
    return destination;
}

// Objects that have a virtual destructor but were never made with new still name these.
void operator delete(void* pointer) noexcept
{
    heapFree(pointer);
}

void operator delete(void* pointer, size_t) noexcept
{
    heapFree(pointer);
}

extern "C" [[noreturn]] void __cxa_pure_virtual()
{
    exitProcess(3);
}
