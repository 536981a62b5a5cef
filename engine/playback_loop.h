// A range of rows played over and over: where it starts and ends in frames of the song position.
#pragma once

#include <atomic>
#include <cstdint>

struct PlaybackLoop {
    // Frames of the position at the start of the block that plays the first row, and at the start of
    // the block that would play the row after the last; an end of 0 means no loop. The main thread
    // sets them, the render thread reads them before each block.
    std::atomic<uint32_t> startFrame{0};
    std::atomic<uint32_t> endFrame{0};
    // The rows the range was set from, so that a song with another tempo can place it again.
    uint32_t firstRow = 0;
    uint32_t lastRow = 0;

    void clear()
    {
        endFrame.store(0);
        startFrame.store(0);
        firstRow = 0;
        lastRow = 0;
    }

    bool active() const { return endFrame.load(std::memory_order_relaxed) != 0; }

    // Before a block: a position at or past the end goes back by whole loop lengths, keeping what
    // it overran, so every pass lasts the same number of blocks. True when it went back.
    bool wrap(std::atomic<uint32_t>& position) const
    {
        const uint32_t end = endFrame.load(std::memory_order_relaxed);
        uint32_t now = position.load(std::memory_order_relaxed);
        if (end == 0 || now < end)
            return false;
        const uint32_t start = startFrame.load(std::memory_order_relaxed);
        // A range being set anew may be seen half written; it is whole by the next block.
        if (start >= end)
            return false;
        // An exchange, not a store: a song swap may be moving the position for a new tempo, and
        // its move must not be lost; the next block wraps then.
        return position.compare_exchange_strong(now, start + (now - end) % (end - start));
    }
};
