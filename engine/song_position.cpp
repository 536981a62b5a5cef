// Positions in a song as the engine plays it: the block of a row, a silent jump, a loop of rows.
#include "engine/song_position.h"

#include "core/constants.h"
#include "core/numeric.h"
#include "engine/synth.h"
#include "song/song.h"

namespace {
// The last block whose start the 32-bit frame position can still count.
constexpr uint32_t kLastBlock = 0xFFFFFFFFu / kBlockFrames;
}

uint32_t rowAtBlock(const Song& song, uint32_t block)
{
    // The engine's position in seconds: the frames rounded to a float, over the rate as a float.
    const uint32_t frames = block * kBlockFrames;
    return song.rowsFromSeconds(static_cast<float>(frames) / static_cast<float>(kSampleRate));
}

uint32_t blockOfRow(const Song& song, uint32_t row)
{
    if (rowAtBlock(song, kLastBlock) < row)
        return kNoBlock;
    // Rows never go back as blocks go on, so the first block at or past the row is found by halving.
    uint32_t low = 0;
    uint32_t high = kLastBlock;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (rowAtBlock(song, middle) >= row)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

void renderSilently(Synth& synth, uint32_t blocks)
{
    AudioOutput* device = synth.output;
    // Without an output the blocks are rendered and dropped, and the position counts at 44100 Hz.
    synth.output = nullptr;
    // The calling thread renders here, so it flushes denormals as the render thread does.
    enableFlushToZero();
    for (uint32_t i = 0; i < blocks; ++i)
        synth.renderBlock();
    synth.output = device;
}

bool setLoop(Synth& synth, uint32_t firstRow, uint32_t lastRow)
{
    clearLoop(synth);
    const Song* song = synth.song.load();
    if (song == nullptr || firstRow > lastRow || lastRow >= song->lengthInRows())
        return false;
    const uint32_t start = blockOfRow(*song, firstRow);
    const uint32_t end = blockOfRow(*song, lastRow + 1);
    // Rows shorter than blocks can put both ends in one block, which would loop nothing.
    if (start == kNoBlock || end == kNoBlock || end <= start)
        return false;
    synth.loop.firstRow = firstRow;
    synth.loop.lastRow = lastRow;
    // The start first: a render thread that sees the new end sees a start that goes with it.
    synth.loop.startFrame.store(start * kBlockFrames);
    synth.loop.endFrame.store(end * kBlockFrames);
    return true;
}

void clearLoop(Synth& synth)
{
    synth.loop.clear();
}

void resumePlayback(Synth& synth)
{
    synth.playing.store(true);
}
