// The sounds the plugin offers: a plain start, then the embedded song's instruments by name.
#pragma once

#include <cstdint>
#include <string>

#include "params/parameters.h"

struct Preset {
    std::string name;
    uint32_t slot; // the slot the song gives it; the plain start takes 0
    uint8_t bytes[kParameterCount];
};

// Program 0 is the plain start sound, programs 1 on the song's instruments in slot order. Read
// once from the song's source text compiled into the plugin; never empty.
uint32_t presetCount();
const Preset& preset(uint32_t program);
