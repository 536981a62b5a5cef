// Builds small song streams byte by byte for loader, engine and tool tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/constants.h"
#include "params/parameters.h"
#include "song/song.h"

// One pattern cell, in the order pattern() writes its five bytes.
struct StreamEvent {
    uint8_t note;
    uint8_t instrument;
    uint8_t velocity;
    uint8_t value;
    uint8_t controller;
};

// pattern() writes this for every cell the caller's cells leave out.
constexpr StreamEvent kStreamEmpty{0, 255, 255, 0, 0};

struct StreamBuilder {
    std::vector<uint8_t> bytes;

    StreamBuilder& u8(uint32_t v)
    {
        bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    // Little-endian: u16(0x1234) appends 0x34 then 0x12; u32 likewise appends its low half first.
    StreamBuilder& u16(uint32_t v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    StreamBuilder& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    // A u16 byte count followed by the raw characters, with no terminator.
    StreamBuilder& text(const std::string& s)
    {
        u16(static_cast<uint32_t>(s.size()));
        for (char c : s)
            u8(static_cast<uint8_t>(c));
        return *this;
    }
    // Presence bytes for the given slots, then every parameter byte of every present slot taken
    // from value(parameter, slot).
    template <typename ValueOf>
    StreamBuilder& instruments(std::initializer_list<uint32_t> slots, ValueOf value)
    {
        uint8_t presence[kInstrumentSlots] = {};
        for (uint32_t s : slots)
            presence[s] = 1;
        for (uint8_t p : presence)
            u8(p);
        // Parameter-major: for slots {0, 2}, parameter 0 for slot 0, parameter 0 for slot 2, then
        // parameter 1 for slot 0, and so on.
        for (uint32_t n = 0; n < kParameterCount; ++n)
            for (uint32_t s = 0; s < kInstrumentSlots; ++s)
                if (presence[s])
                    u8(value(n, s));
        return *this;
    }
    // Only the presence bytes, all zero, so no parameter bytes follow.
    StreamBuilder& noInstruments()
    {
        for (uint32_t i = 0; i < kInstrumentSlots; ++i)
            u8(0);
        return *this;
    }
    StreamBuilder& header(uint32_t id, uint32_t tempo, const std::string& name)
    {
        return u32(id).u16(tempo).text(name);
    }
    // Channel-major cells: cells[channel][row].
    StreamBuilder& pattern(uint32_t rows, uint32_t channels, uint32_t id,
        const std::vector<std::vector<StreamEvent>>& cells = {})
    {
        // Rows and channels take one byte each, so values above 255 are truncated; the id takes
        // two.
        u8(rows).u8(channels).u16(id);
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t r = 0; r < rows; ++r) {
                // Cells may be shorter than rows or channels, or empty, and any gap is written as
                // an empty event.
                StreamEvent e = c < cells.size() && r < cells[c].size() ? cells[c][r] : kStreamEmpty;
                u8(e.note).u8(e.instrument).u8(e.velocity).u8(e.value).u8(e.controller);
            }
        return *this;
    }
    StreamBuilder& entry(uint32_t startRow, uint32_t track, uint32_t patternId)
    {
        // Start row as u16, then track and pattern id as one byte each.
        return u16(startRow).u8(track).u8(patternId);
    }
};
