// Grow-only frame stores, divided into equal slots, one per frame of the run:
// one block from the page allocator each; the pictures, when no block of the
// limit can be had, a section mapped a window at a time (cache/memory_block.h).
#pragma once

#include "cache/memory_block.h"

#include <cstdint>

// The part both stores share: the block, the slot size and how many slots it
// holds. Not used on its own: a store is a VideoMemory or an AudioMemory.
template <typename T>
class RAMemory {
public:
    MemoryBlock block;
    int32_t frameSize = 0;  // elements of T per slot
    uint32_t capacity = 0;  // whole slots in the block

    RAMemory() = default;
    ~RAMemory();
    RAMemory(const RAMemory&) = delete;
    RAMemory& operator=(const RAMemory&) = delete;

    // Grows the block to at least `count` elements; never shrinks it.
    bool Reserve(uint64_t count);
    // As Reserve; but when the page allocator refuses `count`, tries a section
    // of `count` where `sections` allows, then asks for half, then half of
    // that, and so on: the first memory granted ends the search, and so does
    // an ask below `smallest` or one the store already holds; `smallest`
    // itself is the last ask. What is obtained is never more than `count`,
    // and more than half of the largest the system could give; the search
    // costs one refused ask of each kind per halving. True when the store
    // holds at least `smallest` elements.
    bool ReserveFallingBack(uint64_t count, uint64_t smallest, bool sections = false);
    void Release();
    // A run wrote the first `elements` elements: the most written is kept
    // until the memory is replaced or given back.
    void NoteWritten(uint64_t elements);
    // Bytes of the memory held that runs wrote and the process keeps in RAM.
    uint64_t BytesInRam() const { return BytesHeldInRam(block, sizeof(T)); }
};

// Where frame k of a compact run lies in the block: bytes [offset, offset +
// bytes). Written by the loader before the frame is counted.
struct CompactEntry {
    uint64_t offset;
    uint64_t bytes;
};

class VideoMemory : public RAMemory<unsigned char> {
public:
    int32_t width = 0;  // multiple of 4; 0 until first sized
    int32_t height = 0;
    // Compact runs: every frame compressed on its own (cache/frame_codec.h)
    // into the block, one after the other from its start, up to
    // compactBytes; `capacity` then counts the entries of the index, the
    // most frames the run may hold, and there are no slots (FrameAt is
    // null). Block path only.
    bool compact = false;
    uint64_t compactBytes = 0;  // of the block, what the run may fill
    CompactEntry* index = nullptr;
    uint32_t indexHeld = 0;  // entries
    // The window thread's picture: a compact frame decodes into it when
    // shown, with the decoder's working memory behind it.
    unsigned char* picture = nullptr;
    size_t pictureHeld = 0;  // bytes, picture and working memory

    VideoMemory() = default;
    ~VideoMemory();
    // The slot's first byte, for `user` (see cache/memory_block.h for how
    // long it stays valid); null past the capacity and in a compact run.
    unsigned char* FrameAt(uint32_t index, SlotUser user = SlotUser::Window) const;
    // The shape for host frames of hostWidth x hostHeight at this scale, and
    // the slots the memory held gives it (none when it cannot be cached).
    void Setup(int32_t hostWidth, int32_t hostHeight, double scale);
    // Makes the store compact for a run of up to `frames` frames filling at
    // most `bytes` of the block: the index and the window thread's picture
    // are had first (grow-only; window thread, no loader running). False,
    // with the store left raw, when either is refused or there is no block.
    bool MakeCompact(uint32_t frames, uint64_t bytes);
    // Frame k's pixels for the window thread (width x height x 3 bytes, as
    // a slot holds them): the slot itself, or in a compact run the frame
    // decoded into the store's picture, valid until the next call. Null past
    // the capacity, for an entry outside the block, and for data that does
    // not decode. Only for frames the loader has counted.
    const unsigned char* Picture(uint32_t index);
    // Bytes of the block the first `frames` frames of the run take.
    uint64_t BytesUsed(uint32_t frames) const;
    // As the store's Release, and the run is raw again; the index and the
    // picture go back too.
    void Release();
};

// The block keeps a WAV image's layout: 46 bytes of room for its header,
// then the slots. The player streams the slots; the header is written only by
// the benchmark that compares the whole-image player.
inline constexpr uint32_t kWaveHeaderBytes = 46;
inline constexpr uint32_t kWaveHeaderSamples = kWaveHeaderBytes / 2;

class AudioMemory : public RAMemory<short> {
public:
    int32_t channels = 0;
    // A frame keeps its own count of samples, up to its slot's: entry k is
    // where frame k's first sample lies in the run (per channel, counted
    // from slot 0's first, gaps behind shorter frames left out), entry k + 1
    // is written with frame k. Null, or too short for a run, where the
    // memory for it was refused: every frame then fills its slot.
    uint32_t* frameStarts = nullptr;
    uint32_t frameStartsHeld = 0;  // entries

    AudioMemory() = default;
    ~AudioMemory();
    // At least `entries` entries, entry 0 set to 0; grows only (window
    // thread, no loader running). False when refused.
    bool HoldFrameStarts(uint32_t entries);
    short* FrameAt(uint32_t index) const;
    // The slot for the project's channels and frame 0's samples per channel,
    // and the slots the block held gives it.
    void Setup(int32_t projectChannels, int32_t samplesPerChannel);
    // How many frames the sound lets a run hold: its capacity, or no limit
    // at all for a project without sound, whose pictures play in silence.
    uint32_t RunLimit() const { return frameSize > 0 ? capacity : UINT32_MAX; }
};

extern template class RAMemory<unsigned char>;
extern template class RAMemory<short>;
