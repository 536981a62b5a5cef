// The note names the song source reads and writes: C- to B- and the octave, "C#4" for note 61.
#pragma once

namespace songtool {

inline constexpr const char* kNoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                               "F#", "G-", "G#", "A-", "A#", "B-"};

} // namespace songtool
