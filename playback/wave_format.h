// The format of the run's sound as the device plays it: 16-bit PCM whose
// sample rate is tied to the frame rate, so that one frame's samples last
// exactly one frame period (up to the truncation of the rate).
#pragma once

#include <cstdint>

struct WaveFormat {
    uint16_t channels;
    uint32_t sampleRate;
    uint32_t byteRate;
    uint16_t blockAlign;
    uint32_t dataBytes;
};

// The format of `loadedCount` frames of `frameSize` interleaved 16-bit samples
// (all channels together) played at `frameRate` frames per second: the
// sample rate is chosen so that one frame's samples last one frame period.
// False when no playable format follows: no channels, or a rate that gives no
// samples per second (zero, negative, not finite or beyond any counter).
bool ComputeWaveFormat(int32_t channels, int32_t frameSize, double frameRate, uint32_t loadedCount,
                       WaveFormat* format);

// The project's sample rate from `samples` per channel held by `frames`
// frames played at `frameRate`: their samples over their time, taken for the
// standard rate it lies within 0.04 % of (a host whose frames carry 1471 or
// 1472 samples at 29.97 fps runs at 44100 Hz, whichever frames are loaded);
// else truncated, as a whole count per frame times the frame rate always
// was. 0 when no rate follows.
uint32_t RunSampleRate(int64_t samples, uint32_t frames, double frameRate);
