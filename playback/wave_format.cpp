#include "playback/wave_format.h"

#include "playback/numeric.h"

namespace {

// Low 32 bits of the value truncated to 64 bits; false when no 64-bit integer holds it.
bool LowBitsOfTruncated(double value, uint32_t* out) {
    int64_t truncated = 0;
    if (!TruncatesToInt64(value, &truncated)) return false;
    *out = static_cast<uint32_t>(truncated);
    return true;
}

}  // namespace

uint32_t RunSampleRate(int64_t samples, uint32_t frames, double frameRate) {
    if (samples <= 0 || frames == 0) return 0;
    const double rate = static_cast<double>(samples) * frameRate / frames;
    if (!(rate >= 1.0) || !(rate < 4294967296.0)) return 0;
    static constexpr uint32_t kStandard[] = {8000,  11025, 12000, 16000, 22050,  24000,  32000,
                                             44100, 48000, 88200, 96000, 176400, 192000};
    for (const uint32_t standard : kStandard) {
        const double off = rate - standard;
        if ((off < 0 ? -off : off) <= standard * 0.0004) return standard;
    }
    return static_cast<uint32_t>(rate);
}

bool ComputeWaveFormat(int32_t channels, int32_t frameSize, double frameRate, uint32_t loadedCount,
                       WaveFormat* format) {
    if (channels <= 0) return false;
    const uint32_t n = static_cast<uint32_t>(frameSize / channels);  // samples per channel of one frame
    const double p = static_cast<double>(n) * frameRate;
    // A sample rate below 1 is no rate at all; the sound player would get 0 bytes per second.
    if (!(p >= 1.0)) return false;
    uint32_t sampleRate;
    uint32_t byteRate;
    if (!LowBitsOfTruncated(p, &sampleRate) || !LowBitsOfTruncated(p * channels * 2.0, &byteRate)) return false;
    const uint32_t count = static_cast<uint32_t>(channels);
    format->channels = static_cast<uint16_t>(count);
    format->sampleRate = sampleRate;
    format->byteRate = byteRate;  // from p, so it may exceed sampleRate x blockAlign by a little
    format->blockAlign = static_cast<uint16_t>(count * 2u);
    format->dataBytes = loadedCount * n * count * 2u;
    return true;
}
