// A constructed instrument on heap storage, as the engine owns one, for the instrument tests.
#pragma once

#include <cstring>
#include <gtest/gtest.h>

#include "core/constants.h"
#include "instrument/instrument.h"
#include "params/parameters.h"
#include "platform/platform.h"

class InstrumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        instrument = static_cast<Instrument*>(heapAlloc(sizeof(Instrument)));
        // Garbage first, so that a field construction forgets to set shows up.
        std::memset(static_cast<void*>(instrument), 0xA5, sizeof(Instrument));
        instrument->construct();
        std::memset(left, 0, sizeof(left));
        std::memset(right, 0, sizeof(right));
    }

    void TearDown() override
    {
        instrument->destroy();
        heapFree(instrument);
        unpinTickCount();
    }

    void set(uint32_t index, float value) { instrument->setParameter(index, value); }

    // A rendered block into a zeroed output, as the engine hands it over.
    void renderBlock()
    {
        std::memset(left, 0, sizeof(left));
        std::memset(right, 0, sizeof(right));
        instrument->render(StereoBuffer{left, right});
    }

    Voice& voice(uint32_t v) { return instrument->voices[v]; }

    Instrument* instrument = nullptr;
    float left[kBlockFrames];
    float right[kBlockFrames];
};
