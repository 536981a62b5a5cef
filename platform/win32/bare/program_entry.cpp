// The entry point of the Windows programs built without a C runtime: constructors, main, exit.
#include "platform/platform.h"

int main();

extern "C" {

using Constructor = void (*)();
// The linker's list of static constructors: a -1 marker, the constructors, a null marker.
extern Constructor __CTOR_LIST__[];

// The compiler calls this first thing in main on Windows, where no loader runs constructors.
// They run from the last to the first, as the C runtime runs them.
void __main()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    uint32_t count = 0;
    while (__CTOR_LIST__[count + 1] != nullptr)
        ++count;
    for (; count > 0; --count)
        __CTOR_LIST__[count]();
}

[[noreturn]] void programEntry()
{
    exitProcess(main());
}
}
