// A block of stereo audio: two float arrays of at least kBlockFrames frames, left first.
#pragma once

struct StereoBuffer {
    float* left;
    float* right;
};
