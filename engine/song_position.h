// Positions in a song as the engine plays it: the block in which a row is sequenced, a silent jump
// there from the start, and a loop over a range of rows.
#pragma once

#include <cstdint>

struct Song;
struct Synth;

constexpr uint32_t kNoBlock = 0xFFFFFFFFu;

// The song's row (not yet wrapped at its length) under the start of a block, counted from the start
// of playback, as the engine's block loop finds it at 44100 Hz.
uint32_t rowAtBlock(const Song& song, uint32_t block);
// The first block whose row is `row` or later: the block that sequences the row, or the next one
// when rows are shorter than blocks and the row is skipped. kNoBlock when no block of the 32-bit
// position gets there (tempo 0).
uint32_t blockOfRow(const Song& song, uint32_t row);

// Renders blocks with the output set aside, through the engine's own block loop: after
// startPlayback and n of them, voices, effect tails and random draws are as they would be, and the
// next block is block n of the whole song. The engine must not be running its render thread.
void renderSilently(Synth& synth, uint32_t blocks);

// Plays rows first to last (inclusive) of the engine's song over and over, from the block that
// sequences the first row to the block before the one that would sequence the row after the last.
// False (and no loop) when the range is reversed, reaches past the song, or the song has no tempo.
bool setLoop(Synth& synth, uint32_t firstRow, uint32_t lastRow);
void clearLoop(Synth& synth);

// Goes on from the position where stopPlayback left the song; the released notes stay released.
void resumePlayback(Synth& synth);
