/*
 * Builds in-memory WAV images of the preview cache's audio. EncodeWaveHeader lays out the 46-byte
 * little-endian header from a WaveFormat. BuildWaveImage writes that header over the front of the
 * audio block itself, while BuildWaveImageFrom copies a header plus the frames from one slot
 * onward into a WaveBuffer that owns C-heap memory. Both clamp the loaded frame count with
 * SoundSlots before ComputeWaveFormat.
 */
#include "bench/wine/wave_image.h"


#include <cstdlib>
#include <cstring>

static_assert(kWaveImageHeaderBytes == kWaveHeaderBytes, "the audio block keeps room for exactly this header");

namespace {

void Put16(unsigned char* at, uint32_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void Put32(unsigned char* at, uint32_t value) {
    Put16(at, value);
    Put16(at + 2, value >> 16);
}

}  // namespace

void EncodeWaveHeader(const WaveFormat& format, unsigned char (&header)[kWaveImageHeaderBytes]) {
    std::memcpy(header + 0, "RIFF", 4);
    // The RIFF size counts everything after its first 8 bytes: 38 more header bytes plus the data,
    // so 1000 data bytes give 1038.
    Put32(header + 4, format.dataBytes + 38u);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    // 18 bytes rather than 16, because the format chunk carries the 2-byte extension size written
    // at offset 36.
    Put32(header + 16, 18);
    Put16(header + 20, 1);  // PCM
    Put16(header + 22, format.channels);
    Put32(header + 24, format.sampleRate);
    Put32(header + 28, format.byteRate);
    Put16(header + 32, format.blockAlign);
    Put16(header + 34, 16);
    Put16(header + 36, 0);
    std::memcpy(header + 38, "data", 4);
    Put32(header + 42, format.dataBytes);
}

namespace {

// The frames whose sound is in the block: never more slots than it holds, so
// the sound player reads no further than the header says.
uint32_t SoundSlots(const PreviewCache& cache) {
    const uint32_t loaded = cache.loadedCount.load();
    return loaded < cache.audio->capacity ? loaded : cache.audio->capacity;
}

}  // namespace

const void* BuildWaveImage(PreviewCache& cache) {
    const AudioMemory* audio = cache.audio;
    if (!audio || !audio->block.base) return nullptr;
    const uint32_t loaded = SoundSlots(cache);
    WaveFormat format{};
    if (!ComputeWaveFormat(audio->channels, audio->frameSize, cache.frameRate, loaded, &format)) return nullptr;
    unsigned char header[kWaveImageHeaderBytes];
    EncodeWaveHeader(format, header);
    // This overwrites the block's first 46 bytes; the static_assert above ties that count to the
    // room the block keeps for it.
    std::memcpy(audio->block.base, header, sizeof header);
    return audio->block.base;
}

WaveBuffer::~WaveBuffer() { Free(); }

WaveBuffer::WaveBuffer(WaveBuffer&& other) noexcept : bytes_(other.bytes_), size_(other.size_) {
    other.bytes_ = nullptr;
    other.size_ = 0;
}

WaveBuffer& WaveBuffer::operator=(WaveBuffer&& other) noexcept {
    if (this != &other) {
        // Releases this buffer's own bytes before taking the other's; the self-check keeps a
        // self-move from freeing what it would then take.
        Free();
        bytes_ = other.bytes_;
        size_ = other.size_;
        other.bytes_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

bool WaveBuffer::Allocate(size_t bytes) {
    Free();
    bytes_ = static_cast<unsigned char*>(std::malloc(bytes));
    // On a failed malloc the size stays 0, so empty() reports the failure.
    size_ = bytes_ ? bytes : 0;
    return bytes_ != nullptr;
}

void WaveBuffer::Free() {
    std::free(bytes_);
    bytes_ = nullptr;
    size_ = 0;
}

bool BuildWaveImageFrom(const PreviewCache& cache, uint32_t slot, WaveBuffer& image) {
    // Emptied first, so every false return leaves the image empty.
    image.Free();
    const AudioMemory* audio = cache.audio;
    if (!audio || !audio->block.base) return false;
    const uint32_t loaded = SoundSlots(cache);
    // Past this check loaded - slot is at least 1.
    if (slot >= loaded) return false;
    WaveFormat format{};
    if (!ComputeWaveFormat(audio->channels, audio->frameSize, cache.frameRate, loaded - slot, &format)) return false;
    unsigned char header[kWaveImageHeaderBytes];
    EncodeWaveHeader(format, header);
    // The data chunk's bytes: whole frames of all channels, as the header counts them.
    const size_t dataBytes = format.dataBytes;
    if (!image.Allocate(sizeof header + dataBytes)) return false;  // no sound rather than no host
    std::memcpy(image.data(), header, sizeof header);
    std::memcpy(image.data() + sizeof header, audio->FrameAt(slot), dataBytes);
    return true;
}
