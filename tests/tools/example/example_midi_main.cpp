// example_midi: writes the example riff, a MIDI file of our own making to try `songtool import` on.
#include <cstdio>

#include "tests/tools/midi_writer.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: example_midi OUT.mid\n");
        return 2;
    }
    if (!miditest::writeMidi(argv[1], miditest::kExampleTicksPerQuarter, miditest::exampleRiff())) {
        std::fprintf(stderr, "%s: cannot write the MIDI file\n", argv[1]);
        return 2;
    }
    return 0;
}
