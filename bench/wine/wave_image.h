// The RIFF/WAVE header that turns the audio block into a WAV file image the
// sound player can read from memory.
#pragma once

#include "cache/preview_cache.h"
#include "playback/wave_format.h"

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kWaveImageHeaderBytes = 46;

// The 46 header bytes: RIFF and WAVE tags, an 18-byte PCM format chunk
// (extension size 0) and the data chunk's tag and size.
void EncodeWaveHeader(const WaveFormat& format, unsigned char (&header)[kWaveImageHeaderBytes]);

// Writes the header for the frames loaded so far into the first 46 bytes of
// the cache's audio block and returns the block, a WAV image the sound player
// reads from memory; null (nothing written) when there is no block or no
// playable format.
const void* BuildWaveImage(PreviewCache& cache);

// Bytes from the C heap, given back when the buffer goes or takes others.
// Plain memory and no exceptions: a plug-in must not throw into its host.
class WaveBuffer {
public:
    WaveBuffer() = default;
    ~WaveBuffer();
    WaveBuffer(WaveBuffer&& other) noexcept;
    WaveBuffer& operator=(WaveBuffer&& other) noexcept;
    WaveBuffer(const WaveBuffer&) = delete;
    WaveBuffer& operator=(const WaveBuffer&) = delete;

    // `bytes` of memory in place of any held; false (and empty) when none could be had.
    bool Allocate(size_t bytes);
    void Free();
    unsigned char* data() const { return bytes_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    unsigned char* bytes_ = nullptr;
    size_t size_ = 0;
};

// A WAV image of its own for the loaded frames from slot `slot` on: the
// header, then those frames' samples, the first sample being slot `slot`'s
// first. Sound that starts past the run's first frame cannot be the block
// itself (its header would overwrite the frame before), so it is a copy.
// False (image emptied) when there is nothing to play from there: no block,
// no playable format, a slot past the loaded frames, or no memory for it.
bool BuildWaveImageFrom(const PreviewCache& cache, uint32_t slot, WaveBuffer& image);
