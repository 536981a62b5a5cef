// The pieces of a C runtime that the Windows programs bring themselves (platform/win32/bare), run
// under Wine: the copy and fill functions the compiler calls, the constructors before main, exit
// codes, standard output and the environment.
#include <cstdint>
#include <cstring>

#include "core/math_tables.h"
#include "platform/platform.h"

extern "C" void __main();

namespace {

uint32_t failures = 0;

void expect(bool condition, const char* what)
{
    if (condition)
        return;
    ++failures;
    writeOutput("FAIL: ");
    writeOutput(what);
    writeOutput("\n");
}

uint32_t constructed = 0;
struct Counted {
    Counted() { ++constructed; }
};
Counted counted;

// Through pointers the compiler cannot see through, so that the calls reach the functions
// themselves instead of code of its own in their place.
void* (*volatile copy)(void*, const void*, size_t) = memcpy;
void* (*volatile fill)(void*, int, size_t) = memset;
void* (*volatile move)(void*, const void*, size_t) = memmove;

uint8_t pattern(uint32_t i) { return static_cast<uint8_t>(i * 37 + 11); }

void checkCopyAndFill()
{
    // Every length up to a few cache lines, at every alignment of both ends.
    uint8_t source[160];
    uint8_t target[160];
    for (uint32_t i = 0; i < sizeof source; ++i)
        source[i] = pattern(i);
    bool copied = true;
    bool filled = true;
    for (uint32_t from = 0; from < 8; ++from) {
        for (uint32_t to = 0; to < 8; ++to) {
            for (uint32_t length = 0; length <= 140; ++length) {
                for (uint32_t i = 0; i < sizeof target; ++i)
                    target[i] = 0xEE;
                copied = copied && copy(target + to, source + from, length) == target + to;
                for (uint32_t i = 0; i < sizeof target; ++i) {
                    const bool inside = i >= to && i < to + length;
                    copied = copied && target[i] == (inside ? source[from + i - to] : 0xEE);
                }
                filled = filled && fill(target + to, 0x1A5, length) == target + to;
                for (uint32_t i = 0; i < sizeof target; ++i) {
                    const bool inside = i >= to && i < to + length;
                    filled = filled && target[i] == (inside ? 0xA5 : 0xEE);
                }
            }
        }
    }
    expect(copied, "memcpy copies every length at every alignment and returns its destination");
    expect(filled, "memset fills with the low byte of its value and returns its destination");
}

void checkMove()
{
    // Overlaps in both directions, and no overlap at all.
    bool moved = true;
    for (int32_t shift = -40; shift <= 40; ++shift) {
        for (uint32_t length = 0; length <= 64; ++length) {
            uint8_t buffer[160];
            for (uint32_t i = 0; i < sizeof buffer; ++i)
                buffer[i] = pattern(i);
            const uint32_t from = 48;
            const uint32_t to = static_cast<uint32_t>(48 + shift);
            moved = moved && move(buffer + to, buffer + from, length) == buffer + to;
            for (uint32_t i = 0; i < sizeof buffer; ++i) {
                const bool inside = i >= to && i < to + length;
                moved = moved && buffer[i] == (inside ? pattern(from + i - to) : pattern(i));
            }
        }
    }
    expect(moved, "memmove copies overlapping ranges either way round");
}

void writeNumber(uint32_t value)
{
    char digits[11];
    char* first = digits + sizeof digits - 1;
    *first = '\0';
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    writeOutput(first);
}

} // namespace

int main()
{
    expect(constructed == 1, "static constructors ran once before main");
    __main();
    expect(constructed == 1, "running the constructors again does nothing");
    expect(math_tables::tables.twoToThe[128].hi == 0x1.6a09e667f3bcdp+0, "the maths tables are built before main");
    checkCopyAndFill();
    checkMove();
    expect(environmentHas("VELTRANE_BARE_EMPTY"), "a variable set to nothing is there");
    expect(!environmentHas("VELTRANE_BARE_NEVER_SET"), "a variable never set is not there");
    char value[4] = "xyz";
    expect(environmentValue("VELTRANE_BARE_EMPTY", value, sizeof value) && value[0] == '\0',
        "a variable set to nothing reads as empty");
    expect(!environmentValue("VELTRANE_BARE_NEVER_SET", value, sizeof value), "a variable never set has no value");
    expect(environmentValue("VELTRANE_BARE_TICK", value, sizeof value) && value[0] == '1' && value[1] == '2'
            && value[2] == '3' && value[3] == '\0',
        "a value that fits is read whole");
    expect(!environmentValue("VELTRANE_BARE_TICK", value, 3), "a value without room for its terminator is refused");
    writeOutput("bare_runtime_test: ");
    writeNumber(failures);
    writeOutput(" failed\n");
    // main's result is the exit code.
    return failures == 0 ? 0 : 3;
}
