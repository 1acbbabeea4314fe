#include "cache/memory_store.h"

#include "cache/page_memory.h"
#include "cache/sizing.h"

#include <new>

template <typename T>
RAMemory<T>::~RAMemory() {
    FreeMemory(block, sizeof(T));
}

template <typename T>
bool RAMemory<T>::Reserve(uint64_t count) {
    return count <= block.size || TakeBlock(block, count, sizeof(T));
}

template <typename T>
bool RAMemory<T>::ReserveFallingBack(uint64_t count, uint64_t smallest, bool sections) {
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

template class RAMemory<unsigned char>;
template class RAMemory<short>;

unsigned char* VideoMemory::FrameAt(uint32_t index, SlotUser user) const {
    if (index >= capacity) return nullptr;
    return SlotAddress(block, user, index, static_cast<uint64_t>(frameSize));
}

void VideoMemory::Setup(int32_t hostWidth, int32_t hostHeight, double scale) {
    const VideoShape shape = ShapeVideo(hostWidth, hostHeight, scale);
    width = shape.width;
    height = shape.height;
    frameSize = shape.frameSize;
    capacity = VideoCapacity(block.size, frameSize);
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
    if (frameStarts) frameStarts[0] = 0;
    return entries <= frameStartsHeld;
}

short* AudioMemory::FrameAt(uint32_t index) const {
    if (index >= capacity) return nullptr;
    return static_cast<short*>(block.base) + kWaveHeaderSamples + size_t{index} * static_cast<size_t>(frameSize);
}

void AudioMemory::Setup(int32_t projectChannels, int32_t samplesPerChannel) {
    channels = projectChannels;
    frameSize = AudioFrameSize(channels, samplesPerChannel);
    capacity = AudioCapacity(block.size, frameSize);
}
