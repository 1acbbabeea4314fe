#include "playback/sound_mix.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SoundMix, TheUsualMasks) {
    const uint32_t want[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F, 0};
    for (int32_t channels = 0; channels <= 9; ++channels) EXPECT_EQ(want[channels], SpeakerMask(channels)) << channels;
}

// Each speaker to its side, a centre to both at -3 dB, the low frequencies
// left out, and full scale everywhere never past full scale.
TEST(SoundMix, MoreChannelsMixedToStereo) {
    struct Case {
        int32_t channels;
        std::vector<int16_t> frame;
        int16_t left, right;
    };
    const Case cases[] = {
        {3, {1000, 0, 0}, 1000 * 1024 / (1024 + 724), 0},
        {3, {0, 0, 1000}, 1000 * 724 / (1024 + 724), 1000 * 724 / (1024 + 724)},
        {4, {0, 0, 0, 2000}, 0, 1000},  // back right: half of the right's two speakers
        {6, {0, 0, 0, 32767, 0, 0}, 0, 0},  // the low frequencies
        {6, {32767, 32767, 32767, 32767, 32767, 32767}, 32767, 32767},
        {8, {-32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768}, -32768, -32768},
        {7, {0, 0, 0, 0, 0, 0, 1000}, 1000 * 724 / (2 * 1024 + 2 * 724), 1000 * 724 / (2 * 1024 + 2 * 724)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        int16_t out[2] = {1, 1};
        MixToStereo(c.frame.data(), c.channels, SpeakerMask(c.channels), 1, out);
        EXPECT_EQ(c.left, out[0]);
        EXPECT_EQ(c.right, out[1]);
    }
}

}  // namespace
