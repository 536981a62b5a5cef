// songrender's files: sound files written under a temporary name and renamed at the end (see
// platform/tool_files.h), whole-file reads, the terminal test and the interrupt flag.
#pragma once

#include <cstdint>

enum class SoundFileFormat { Wav, Flac };

// FLAC for a name ending in ".flac" (any case), WAV for every other name.
SoundFileFormat soundFileFormatFor(const char* path);

struct SoundFile;
// Opens a 16-bit stereo file under a temporary name beside path; null with a reason on failure.
SoundFile* createSoundFile(const char* path, SoundFileFormat format, uint32_t sampleRate, const char** reason);
// False with the cause ("No space left on device") when the file takes fewer frames.
bool writeSoundFrames(SoundFile* file, const int16_t* interleaved, uint32_t frames, const char** reason);
// Closes the file and gives it its final name; on failure nothing is left behind.
bool finishSoundFile(SoundFile* file, const char** reason);
// Closes and removes the temporary file.
void discardSoundFile(SoundFile* file);

// Reads a whole regular file of at most maxBytes into a heapAlloc'd block (freed with heapFree).
uint8_t* readWholeFile(const char* path, uint32_t maxBytes, uint32_t* size, const char** reason);

bool standardErrorIsTerminal();
// After this, SIGINT and SIGTERM only set the flag that interruptRequested reports.
void watchInterrupts();
bool interruptRequested();
