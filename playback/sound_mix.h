// More than two channels: the speakers each channel goes to (the usual
// masks of WAVEFORMATEXTENSIBLE), and the stereo mix played where a device
// refuses them. Pure, so that the arithmetic is tested natively.
#pragma once

#include <cstdint>

// The speaker bits of a channel mask, in channel order.
enum SpeakerBit : uint32_t {
    kFrontLeft = 0x1,
    kFrontRight = 0x2,
    kFrontCentre = 0x4,
    kLowFrequency = 0x8,
    kBackLeft = 0x10,
    kBackRight = 0x20,
    kBackCentre = 0x100,
    kSideLeft = 0x200,
    kSideRight = 0x400,
};

// The usual layout for 1 to 8 channels: front centre; front left and right;
// those and centre; quad; quad and centre; 5.1; 6.1 (5.1 and back centre);
// 7.1 (5.1 and the two sides). 0 for any other count.
uint32_t SpeakerMask(int32_t channels);

// `frames` frames of `channels` interleaved channels laid out as `mask`,
// mixed into two: each left speaker into the left, each right one into the
// right, a centre into both at -3 dB, the low frequencies left out; scaled
// by the weights that meet on a side so that nothing clips.
void MixToStereo(const int16_t* in, int32_t channels, uint32_t mask, uint32_t frames, int16_t* out);
