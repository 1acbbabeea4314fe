// The arithmetic that fits a run into memory: cached picture shape, slot
// counts and the run's length. Pure: the stores and SizeRun feed it the
// host's answers.
#pragma once

#include <cstddef>
#include <cstdint>

// The picture memory's byte count for a memory limit in MiB, in 64 bits (the
// largest setting, INT32_MAX MiB, is below 2^51); a negative limit, which only
// a damaged store can hold, is none.
uint64_t MemoryLimitBytes(int32_t mebibytes);

// What a load leaves the host and the system of the machine's RAM: an eighth
// of all physical memory, at most 1 GiB. A preview that drives the machine
// into paging stutters.
uint64_t RamReserve(uint64_t totalPhysical);

// The machine's RAM as a load finds it. Memory the stores hold counts only as
// far as runs wrote it and the process still holds it: committed pages never
// written take no RAM, and a section's written pages that no window maps are
// the system's (both are inside the free figure already).
struct RamFigures {
    uint64_t total = 0;             // physical memory
    uint64_t available = 0;         // free now
    uint64_t pictureBytesHeld = 0;  // of the picture store's memory, the bytes runs wrote, held
    uint64_t soundBytesHeld = 0;    // of the sound store's, likewise
};

// The most frames a run may hold so that the RAM it newly touches stays
// within the free memory less the reserve: its pictures past the bytes the
// picture store holds in RAM, plus its sound (the WAV header and the slots)
// past the bytes the sound store holds. Each store's bytes are room for its own kind
// only: the sound store is kept whatever the pictures need. Slots are counted
// in bytes; UINT32_MAX when RAM sets no limit.
uint32_t FramesWithinRam(const RamFigures& ram, uint64_t pictureSlotBytes, uint64_t soundSlotBytes);

// A compact run (pictures compressed, cache/memory_store.h) plans for the
// frames its picture bytes could hold were every frame this many times
// smaller than raw: its sound block is sized for them, and no more, so that
// a long project does not take a 32-bit host's address space for sound
// whose pictures could never be held. Real footage compresses 2 to 6 times.
inline constexpr uint64_t kCompactMostRatio = 16;
// That count for `pictureBytes` and slots of frameSize bytes; 0 without a slot.
uint32_t CompactFramesPlanned(uint64_t pictureBytes, int32_t frameSize);

// The RAM a compact run's sound may take once its pictures have the whole
// picture block of `pictureBytes`: the figures with those bytes (beyond the
// pictures' held ones) taken from the free memory.
RamFigures AfterPictures(const RamFigures& ram, uint64_t pictureBytes);

struct VideoShape {
    int32_t width = 0;  // multiple of 4; 0 when the host's size cannot be cached
    int32_t height = 0;
    int32_t frameSize = 0;  // width x height x 3 bytes; 0 likewise
};

// One side of the cached picture: host side x scale, truncated, then made a
// multiple of 4 by always adding (320 -> 324, 321 -> 324, 0 -> 4). False for
// a negative host side or a product that no 32-bit side can hold.
bool CachedSide(int32_t hostSide, double scale, int32_t& side);

// The cached picture for a host frame of w x h at this scale; all zero when it
// cannot be cached (a negative side, or a slot past 2 GiB).
VideoShape ShapeVideo(int32_t w, int32_t h, double scale);

// The memory setting, in whole MiB, that holds one picture slot of
// frameSize bytes; 0 without a slot.
int32_t MebibytesForOnePicture(int32_t frameSize);

// Whole picture slots in `heldBytes`; 0 without a slot size; at most what a
// 32-bit frame count holds.
uint32_t VideoCapacity(uint64_t heldBytes, int32_t frameSize);

// Samples in one audio slot: channels x samples per channel; 0 when either is
// not above 0 or the product passes 32 bits.
int32_t AudioFrameSize(int32_t channels, int32_t samplesPerChannel);

// Whole audio slots behind the 23-sample header in a block of `blockSamples`.
uint32_t AudioCapacity(uint64_t blockSamples, int32_t frameSize);

// The audio block for as many frames as the video store holds, header and 23
// spare samples included: videoCapacity x frameSize + 46 samples, counted in
// 64 bits. A WAV image counts its bytes in 32 bits and the block keeps its
// layout, so the block is cut to the whole slots whose bytes it can count.
uint32_t AudioBlockSamples(uint32_t videoCapacity, int32_t audioFrameSize);

// The run's length: the smallest of requested and both capacities, cut at the
// project's end. A first frame outside [0, total) gives 0.
uint32_t RunLength(uint32_t requested, uint32_t videoCapacity, uint32_t audioCapacity, int32_t first,
                   int32_t total);

// Bytes of a host picture of w x h pixels: 0 when a side is not above 0.
// False when the count does not fit in size_t.
bool PictureBytes(int32_t w, int32_t h, size_t& bytes);
