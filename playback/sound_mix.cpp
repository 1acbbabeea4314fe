/*
 * Two pure helpers for the Windows device: SpeakerMask picks the usual speaker bits for a channel
 * count, and MixToStereo folds interleaved frames into two channels. The mix gives each channel a
 * left and a right weight in 1/1024 and, for each frame, divides each side's weighted sum by that
 * side's total weight, so the result never exceeds the loudest input sample.
 */
#include "playback/sound_mix.h"

#include <cstddef>

uint32_t SpeakerMask(int32_t channels) {
    constexpr uint32_t front = kFrontLeft | kFrontRight;
    constexpr uint32_t quad = front | kBackLeft | kBackRight;
    constexpr uint32_t fivePointOne = quad | kFrontCentre | kLowFrequency;
    switch (channels) {
    case 1: return kFrontCentre;
    case 2: return front;
    case 3: return front | kFrontCentre;
    case 4: return quad;
    case 5: return quad | kFrontCentre;
    case 6: return fivePointOne;
    case 7: return fivePointOne | kBackCentre;
    case 8: return fivePointOne | kSideLeft | kSideRight;
    default: return 0;
    }
}

namespace {

// A speaker's weight in the left and right of the mix, in 1/1024.
struct Weights {
    int32_t left, right;
};

Weights WeightsOf(uint32_t bit) {
    constexpr int32_t full = 1024, centre = 724;  // -3 dB
    switch (bit) {
    case kFrontLeft:
    case kBackLeft:
    case kSideLeft: return {full, 0};
    case kFrontRight:
    case kBackRight:
    case kSideRight: return {0, full};
    case kFrontCentre:
    case kBackCentre: return {centre, centre};
    default: return {0, 0};  // low frequencies, and speakers without a side
    }
}

}  // namespace

void MixToStereo(const int16_t* in, int32_t channels, uint32_t mask, uint32_t frames, int16_t* out) {
    Weights weights[32] = {};
    int32_t count = 0;
    int32_t leftSum = 0, rightSum = 0;
    // Bits are taken lowest first, so channel c gets the mask's c-th set bit; channels beyond the
    // mask's set bits get no weight and are left out of the mix.
    for (uint32_t bit = 1; bit != 0 && count < channels && count < 32; bit <<= 1) {
        if (!(mask & bit)) continue;
        weights[count] = WeightsOf(bit);
        leftSum += weights[count].left;
        rightSum += weights[count].right;
        ++count;
    }
    // A side with no weight, as with mask 0, divides by 1 over a zero sum and so stays silent.
    if (leftSum == 0) leftSum = 1;
    if (rightSum == 0) rightSum = 1;
    for (uint32_t f = 0; f < frames; ++f) {
        const int16_t* frame = in + static_cast<size_t>(f) * static_cast<size_t>(channels);
        int64_t left = 0, right = 0;
        for (int32_t c = 0; c < count; ++c) {
            left += int64_t{frame[c]} * weights[c].left;
            right += int64_t{frame[c]} * weights[c].right;
        }
        // With 5.1, each side's weights total 1024 + 724 + 1024 = 2772, so a frame whose channels
        // all hold 10000 gives 27720000 / 2772 = 10000.
        out[2 * f] = static_cast<int16_t>(left / leftSum);
        out[2 * f + 1] = static_cast<int16_t>(right / rightSum);
    }
}
