/*
 * Turns slot shapes and the machine's RAM into slot sizes, capacities and run lengths without
 * touching memory. Products that would pass 64 bits saturate at UINT64_MAX, and counts past 32
 * bits clamp to UINT32_MAX, so nothing wraps into a small value that seems to fit. Invalid shapes
 * give 0 or false. FramesWithinRam measures a run against free memory less RamReserve.
 * AfterPictures lets the sound then be measured against what the pictures leave, and RunLength
 * clamps a request to both stores' capacities and to the project's end.
 */
#include "cache/sizing.h"

#include "cache/memory_store.h"

#include <algorithm>
#include <limits>

uint64_t MemoryLimitBytes(int32_t mebibytes) {
    if (mebibytes <= 0) return 0;
    // Widening through uint32_t before the shift keeps large counts whole: 512 gives 536870912
    // bytes.
    return uint64_t{static_cast<uint32_t>(mebibytes)} << 20;
}

// An eighth of RAM, capped at 1 GiB: a 4 GiB machine keeps 512 MiB back, and a 16 GiB machine
// keeps 1 GiB.
uint64_t RamReserve(uint64_t totalPhysical) { return std::min(totalPhysical / 8, uint64_t{1} << 30); }

namespace {

uint64_t SaturatingProduct(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }
uint64_t SaturatingSum(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
// Bytes a store already holds in RAM cost nothing new; only the excess counts.
uint64_t Beyond(uint64_t bytes, uint64_t held) { return bytes > held ? bytes - held : 0; }

// A sound block's bytes beyond its slots that are written: a WAV header's room.
// The 23 spare samples behind the slots take RAM only when a frame longer
// than frame 0 spills into them.
constexpr uint64_t kSoundHeaderBytes = kWaveHeaderBytes;

}  // namespace

uint32_t FramesWithinRam(const RamFigures& ram, uint64_t pictureSlotBytes, uint64_t soundSlotBytes) {
    const uint64_t reserve = RamReserve(ram.total);
    const uint64_t room = ram.available > reserve ? ram.available - reserve : 0;
    const auto fits = [&](uint64_t frames) {
        const uint64_t pictures = Beyond(SaturatingProduct(frames, pictureSlotBytes), ram.pictureBytesHeld);
        const uint64_t sound =
            Beyond(SaturatingSum(kSoundHeaderBytes, SaturatingProduct(frames, soundSlotBytes)), ram.soundBytesHeld);
        // pictures <= room is tested first, so room - pictures cannot underflow.
        return pictures <= room && sound <= room - pictures;
    };
    // Taken when even UINT32_MAX frames fit, as with slots of zero bytes.
    if (fits(UINT32_MAX)) return UINT32_MAX;
    // What a run newly touches grows with its length: the longest that fits.
    uint64_t fitting = 0, tooMany = UINT32_MAX;
    // The search keeps a bound that does not fit in tooMany, which works because the cost grows
    // with the frame count. Example: room 100 MiB, 1 MiB picture slots, no sound slots, and sound
    // already held covering the header: the search settles on 100.
    while (tooMany - fitting > 1) {
        const uint64_t middle = fitting + (tooMany - fitting) / 2;
        (fits(middle) ? fitting : tooMany) = middle;
    }
    // fitting starts at 0 unchecked. This returns 0 when not even the header alone fits.
    return fits(fitting) ? static_cast<uint32_t>(fitting) : 0;
}

uint32_t CompactFramesPlanned(uint64_t pictureBytes, int32_t frameSize) {
    if (frameSize <= 0) return 0;
    const uint64_t frames = SaturatingProduct(pictureBytes, kCompactMostRatio) / static_cast<uint64_t>(frameSize);
    return frames > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(frames);
}

RamFigures AfterPictures(const RamFigures& ram, uint64_t pictureBytes) {
    RamFigures after = ram;
    // Available memory shrinks by what the pictures newly touch. Their held bytes are zeroed
    // because they are already charged.
    const uint64_t taken = Beyond(pictureBytes, ram.pictureBytesHeld);
    after.available = ram.available > taken ? ram.available - taken : 0;
    after.pictureBytesHeld = 0;
    return after;
}

bool CachedSide(int32_t hostSide, double scale, int32_t& side) {
    if (hostSide < 0) return false;
    const double scaled = static_cast<double>(hostSide) * scale;
    // Truncation toward zero must land in [0, INT32_MAX - 4] so that adding 4 fits.
    if (!(scaled > -1.0 && scaled < 2147483644.0)) return false;
    const int32_t truncated = static_cast<int32_t>(scaled);
    // Rounds down to a multiple of 4, then adds 4, so 321.7 becomes 324 and 0 becomes 4. A NaN
    // fails the range test above.
    side = truncated - truncated % 4 + 4;
    return true;
}

VideoShape ShapeVideo(int32_t w, int32_t h, double scale) {
    VideoShape shape;
    int32_t width = 0, height = 0;
    if (!CachedSide(w, scale, width) || !CachedSide(h, scale, height)) return shape;
    // Three bytes per pixel, in 64 bits. Past INT32_MAX the shape stays all zero.
    const int64_t bytes = int64_t{width} * height * 3;
    if (bytes > std::numeric_limits<int32_t>::max()) return shape;
    shape.width = width;
    shape.height = height;
    shape.frameSize = static_cast<int32_t>(bytes);
    return shape;
}

int32_t MebibytesForOnePicture(int32_t frameSize) {
    if (frameSize <= 0) return 0;
    // Rounds up to whole mebibytes: 1 MiB plus one byte needs 2.
    return static_cast<int32_t>((static_cast<uint64_t>(frameSize) + (uint64_t{1} << 20) - 1) >> 20);
}

uint32_t VideoCapacity(uint64_t heldBytes, int32_t frameSize) {
    if (frameSize <= 0) return 0;
    const uint64_t slots = heldBytes / static_cast<uint64_t>(frameSize);
    return slots > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(slots);
}

int32_t AudioFrameSize(int32_t channels, int32_t samplesPerChannel) {
    if (channels <= 0 || samplesPerChannel <= 0) return 0;
    const int64_t samples = int64_t{channels} * samplesPerChannel;
    return samples > std::numeric_limits<int32_t>::max() ? 0 : static_cast<int32_t>(samples);
}

uint32_t AudioCapacity(uint64_t blockSamples, int32_t frameSize) {
    if (frameSize <= 0 || blockSamples < kWaveHeaderSamples) return 0;
    // The header's samples come first; a block too small for the header holds no slot.
    const uint64_t slots = (blockSamples - kWaveHeaderSamples) / static_cast<uint64_t>(frameSize);
    return slots > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(slots);
}

uint32_t AudioBlockSamples(uint32_t videoCapacity, int32_t audioFrameSize) {
    // The header's RIFF size is the data's bytes + 38, in 32 bits.
    constexpr uint64_t kMostSamples = (uint64_t{UINT32_MAX} - kWaveHeaderBytes) / 2;
    const uint64_t frameSize = audioFrameSize > 0 ? static_cast<uint64_t>(audioFrameSize) : 0;
    uint64_t slots = videoCapacity;
    // Caps the slot count so header and slots stay within the 32-bit RIFF size. A zero frame size
    // leaves only the header.
    if (frameSize > 0 && slots * frameSize > kMostSamples - kWaveHeaderBytes)
        slots = (kMostSamples - kWaveHeaderBytes) / frameSize;
    return static_cast<uint32_t>(slots * frameSize + kWaveHeaderBytes);
}

uint32_t RunLength(uint32_t requested, uint32_t videoCapacity, uint32_t audioCapacity, int32_t first,
                   int32_t total) {
    uint32_t count = std::min({requested, videoCapacity, audioCapacity});
    // Checked in 64 bits: a first frame at or past the end would otherwise
    // wrap total - first into a run of billions of frames.
    if (first < 0 || first >= total) return 0;
    // Example: total 100, first 90 and count 30 give 10.
    if (int64_t{first} + count > total) count = static_cast<uint32_t>(total - first);
    return count;
}

bool PictureBytes(int32_t w, int32_t h, size_t& bytes) {
    bytes = 0;
    if (w <= 0 || h <= 0) return true;
    const uint64_t count = uint64_t(uint32_t(w)) * uint32_t(h) * 3;
    // Rejects a byte count that size_t cannot hold, as in a 32-bit build.
    if (static_cast<uint64_t>(static_cast<size_t>(count)) != count) return false;
    bytes = static_cast<size_t>(count);
    return true;
}
