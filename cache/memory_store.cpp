/*
 * Implements the frame stores. The shared part grows its memory, either for one ask or by halving
 * asks, and records how much of it runs wrote. The picture store turns a slot index into an
 * address or, in a compact run, decodes a frame's span into its picture buffer. The sound store
 * places its slots after the room kept for a wave header. Setup derives the slots from memory
 * already held and turns compact off, so MakeCompact must follow it.
 */
#include "cache/memory_store.h"

#include "cache/frame_codec.h"

#include "cache/page_memory.h"
#include "cache/sizing.h"

#include <new>

template <typename T>
RAMemory<T>::~RAMemory() {
    FreeMemory(block, sizeof(T));
}

template <typename T>
bool RAMemory<T>::Reserve(uint64_t count) {
    // When the store already holds enough, the memory is left untouched, so the block never
    // shrinks.
    return count <= block.size || TakeBlock(block, count, sizeof(T));
}

template <typename T>
bool RAMemory<T>::ReserveFallingBack(uint64_t count, uint64_t smallest, bool sections) {
    // With a smallest of 0 the halving loop would never end, because 0 halves to 0.
    if (smallest == 0) smallest = 1;
    const auto take = [&](uint64_t ask) {
        // Memory as large as the ask is kept rather than traded for new.
        return ask <= block.size || Reserve(ask) || (sections && sizeof(T) == 1 && TakeSection(block, ask));
    };
    for (uint64_t ask = count; ask >= smallest; ask /= 2)
        if (take(ask)) return true;
    // The halvings may step over `smallest` itself, which may still be had.
    return count >= smallest ? take(smallest) : block.size >= smallest;
}

template <typename T>
void RAMemory<T>::Release() {
    frameSize = 0;
    capacity = 0;
    FreeMemory(block, sizeof(T));
}

template <typename T>
void RAMemory<T>::NoteWritten(uint64_t elements) {
    if (elements > block.size) elements = block.size;
    if (elements > block.touched) block.touched = elements;
}

// Instantiated here for the two stores, matching the header's extern declarations.
template class RAMemory<unsigned char>;
template class RAMemory<short>;

VideoMemory::~VideoMemory() { Release(); }

unsigned char* VideoMemory::FrameAt(uint32_t index, SlotUser user) const {
    if (index >= capacity || compact) return nullptr;
    return SlotAddress(block, user, index, static_cast<uint64_t>(frameSize));
}

void VideoMemory::Setup(int32_t hostWidth, int32_t hostHeight, double scale) {
    const VideoShape shape = ShapeVideo(hostWidth, hostHeight, scale);
    width = shape.width;
    height = shape.height;
    frameSize = shape.frameSize;
    compact = false;
    compactBytes = 0;
    // The slot count comes from the memory already held, so growing the memory later adds no slots
    // until Setup runs again.
    capacity = VideoCapacity(block.size, frameSize);
}

bool VideoMemory::MakeCompact(uint32_t frames, uint64_t bytes) {
    // A section is mapped a window of whole slots at a time, which frames of
    // their own sizes do not have: compact runs keep to a block.
    if (!block.base || frameSize <= 0 || bytes == 0) return false;
    const size_t decodeScratch = FrameDecodeScratchBytes(width);
    const size_t pictureBytes = static_cast<size_t>(frameSize);
    if (decodeScratch == 0 || decodeScratch > SIZE_MAX - pictureBytes) return false;
    // The decoder's working memory sits right behind the picture in the same buffer, so one
    // allocation serves both.
    const size_t wanted = pictureBytes + decodeScratch;
    if (wanted > pictureHeld) {
        unsigned char* grown = new (std::nothrow) unsigned char[wanted];
        if (!grown) return false;
        delete[] picture;
        picture = grown;
        pictureHeld = wanted;
    }
    if (frames > indexHeld) {
        CompactEntry* grown = new (std::nothrow) CompactEntry[frames];
        if (!grown) return false;
        delete[] index;
        index = grown;
        indexHeld = frames;
    }
    compact = true;
    // Clipped to the block, so Picture and BytesUsed stay within it even when asked for more.
    compactBytes = bytes < block.size ? bytes : block.size;
    capacity = frames;
    return true;
}

const unsigned char* VideoMemory::Picture(uint32_t k) {
    if (!compact) return FrameAt(k);
    if (k >= capacity || k >= indexHeld || !block.base || !picture) return nullptr;
    const CompactEntry entry = index[k];
    // Never a byte outside the part of the block the run fills.
    if (entry.offset > compactBytes || entry.bytes > compactBytes - entry.offset) return nullptr;
    const size_t pictureBytes = static_cast<size_t>(frameSize);
    const unsigned char* data = static_cast<const unsigned char*>(block.base) + entry.offset;
    if (!DecodeFrame(data, static_cast<size_t>(entry.bytes), picture, width, height, picture + pictureBytes))
        return nullptr;
    return picture;
}

uint64_t VideoMemory::BytesUsed(uint32_t frames) const {
    if (!compact) return uint64_t{frames < capacity ? frames : capacity} * static_cast<uint64_t>(frameSize > 0 ? frameSize : 0);
    if (frames > capacity) frames = capacity;
    if (frames == 0 || frames > indexHeld) return 0;
    const CompactEntry& last = index[frames - 1];
    // Entries lie one after another, so the last frame's end is the run's extent: frame 2 at
    // offset 500 with 120 bytes gives 620.
    const uint64_t end = last.offset + last.bytes;
    return end < compactBytes ? end : compactBytes;
}

void VideoMemory::Release() {
    RAMemory<unsigned char>::Release();
    compact = false;
    compactBytes = 0;
    delete[] index;
    index = nullptr;
    indexHeld = 0;
    delete[] picture;
    picture = nullptr;
    pictureHeld = 0;
}

AudioMemory::~AudioMemory() { delete[] frameStarts; }

bool AudioMemory::HoldFrameStarts(uint32_t entries) {
    if (entries > frameStartsHeld) {
        uint32_t* grown = new (std::nothrow) uint32_t[entries];
        if (!grown) return false;
        delete[] frameStarts;
        frameStarts = grown;
        frameStartsHeld = entries;
    }
    // Set on every call, grown or not, so entry 0 is always 0 afterwards.
    if (frameStarts) frameStarts[0] = 0;
    return entries <= frameStartsHeld;
}

short* AudioMemory::FrameAt(uint32_t index) const {
    if (index >= capacity) return nullptr;
    // The slots start after the header's 23 samples: slot 2 of 1600 samples begins 3223 samples
    // in.
    return static_cast<short*>(block.base) + kWaveHeaderSamples + size_t{index} * static_cast<size_t>(frameSize);
}

void AudioMemory::Setup(int32_t projectChannels, int32_t samplesPerChannel) {
    channels = projectChannels;
    frameSize = AudioFrameSize(channels, samplesPerChannel);
    capacity = AudioCapacity(block.size, frameSize);
}
