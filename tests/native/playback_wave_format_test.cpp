/*
 * Checks ComputeWaveFormat, which turns a channel count, a frame's sample count across all
 * channels, a frame rate and a frame count into the rates and sizes of 16-bit PCM sound. Usable
 * inputs are checked field by field against worked rates. Unusable ones must make it return false.
 * Each case carries its own line, so a failing case can be found.
 */
#include "playback/wave_format.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

TEST(WaveFormat, RatesFollowTheFrameRate) {
    struct Case {
        int line;
        int32_t channels, samplesPerFrame;
        double frameRate;
        uint32_t sampleRate, byteRate, blockAlign;
    };
    const Case cases[] = {
        {__LINE__, 1, 1470, 30.0, 44100, 88200, 2},
        // From p = 44085.91..., not from the truncated rate: 176343, not 176340.
        {__LINE__, 2, 1471, 30000.0 / 1001.0, 44085, 176343, 4},
        {__LINE__, 2, 1920, 25.0, 48000, 192000, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        WaveFormat format{};
        // The frame size passed is all channels' samples together, and data is two bytes a sample:
        // 7 frames of 1470 mono samples give 7 × 1470 × 1 × 2 = 20580 bytes.
        ASSERT_TRUE(ComputeWaveFormat(c.channels, c.channels * c.samplesPerFrame, c.frameRate, 7, &format));
        EXPECT_EQ(c.channels, format.channels);
        EXPECT_EQ(c.sampleRate, format.sampleRate);
        EXPECT_EQ(c.byteRate, format.byteRate);
        EXPECT_EQ(c.blockAlign, format.blockAlign);
        EXPECT_EQ(7u * c.samplesPerFrame * c.channels * 2, format.dataBytes);
    }
}

TEST(WaveFormat, NoPlayableFormat) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        int line;
        int32_t channels, frameSize;
        double frameRate;
    };
    const Case cases[] = {
        {__LINE__, 0, 2940, 30.0},  // no channels: no division, no sound
        {__LINE__, -2, 2940, 30.0},
        {__LINE__, 2, 2940, 0.0},
        {__LINE__, 2, 2940, -30.0},
        {__LINE__, 2, 2940, nan},
        {__LINE__, 2, 2940, inf},
        {__LINE__, 2, 0, 30.0},
        {__LINE__, 2, 2940, 1e300},  // beyond any 64-bit count
    };
    // Every case here is one no format can come from: no or negative channels, an empty frame, or
    // a rate that is zero, negative, NaN, infinite or too large for the counts. Each must return
    // false.
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        WaveFormat format{};
        EXPECT_FALSE(ComputeWaveFormat(c.channels, c.frameSize, c.frameRate, 1, &format));
    }
}

}  // namespace
