// The sound device on the system's wave output (winmm), present on every
// Windows the plug-in supports and in Wine.
//
// Quirks met here:
//  - The device is opened through the wave mapper, which converts a rate or
//    channel count that the hardware cannot take (the run's rate is tied to
//    its frame rate, 44085 Hz for example).
//  - No callback: a function callback may not call the wave functions, and
//    the player's own wait already wakes often enough to refill. A block's
//    WHDR_DONE flag tells that it is back.
//  - waveOutGetPosition may answer in bytes where samples were asked for,
//    steps back a few samples now and then, and wraps at 2^32: sound_count.h
//    turns its readings into a count. Wine counts what its sound server took, not
//    what it played: into a PulseAudio null sink the count jumps about 100 ms
//    ahead within 20 ms of the first block and keeps that lead, moving in
//    steps of 10 ms (sound_output.h takes such a lead off). Its blocks come
//    back later still: the count, not a block's return, is the clock.
//  - waveOutReset sets the position back to 0 on Windows, some drivers a
//    moment later; the count is taken from wherever it stands after the
//    reset, whatever a driver does (sound_count.h).
#include "playback/sound_device.h"

#include "playback/sound_count.h"

#include "cache/os_objects.h"

#include <windows.h>
#include <mmsystem.h>

#include <cstdlib>
#include <cstring>

struct SoundDevice {
    HWAVEOUT wave = nullptr;
    uint32_t blockAlign = 0;
    uint32_t blockFrames = 0;
    int32_t blocks = 0;
    WAVEHDR* headers = nullptr;  // one per block, then the blocks' samples, in one allocation
    int16_t* samples = nullptr;
    bool* queued = nullptr;  // handed over and not yet seen back
    SoundCount count;      // the position's readings, unwrapped
    bool inBytes = false;  // the driver answers in bytes
};

namespace {

bool Raw(SoundDevice* d, uint32_t* raw) {
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    if (waveOutGetPosition(d->wave, &time, sizeof time) != MMSYSERR_NOERROR) return false;
    if (time.wType == TIME_SAMPLES) {
        d->inBytes = false;
        *raw = time.u.sample;
    } else if (time.wType == TIME_BYTES) {
        d->inBytes = true;
        *raw = time.u.cb;
    } else {
        return false;  // milliseconds or a tape format: no sample count to follow
    }
    return true;
}

// The count since the last reset, in the unit the driver answers in.
bool Unwrapped(SoundDevice* d, uint64_t* count) {
    uint32_t raw = 0;
    if (!Raw(d, &raw)) return false;
    *count = CountUnits(d->count, raw);
    return true;
}

void StartCountingAfresh(SoundDevice* d, bool afterReset) {
    uint32_t raw = 0;
    if (!Raw(d, &raw)) raw = 0;
    if (afterReset)
        RestartCount(d->count, raw);
    else
        StartCount(d->count, raw);
}

bool Done(SoundDevice* d, int32_t block) {
    if (!d || block < 0 || block >= d->blocks) return false;
    return !d->queued[block] || (d->headers[block].dwFlags & WHDR_DONE) != 0;
}

// A block that came back is unprepared, so that the next queue may give it
// another length.
void Unprepare(SoundDevice* d, int32_t block) {
    WAVEHDR& header = d->headers[block];
    if (header.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(d->wave, &header, sizeof header);
    d->queued[block] = false;
}

// Formats no sound card plays: a sound server's client library asserts, and
// ends the process, past its largest rate (384 kHz) or channel count, and a
// run's rate (a frame's samples times the frame rate) can be anything.
constexpr uint32_t kLowestRate = 4000;
constexpr uint32_t kHighestRate = 384000;
constexpr int32_t kMostChannels = 8;

SoundDevice* Open(int32_t channels, uint32_t sampleRate, uint32_t blockFrames, int32_t blocks) {
    if (channels <= 0 || channels > kMostChannels || sampleRate < kLowestRate || sampleRate > kHighestRate ||
        blockFrames == 0 || blocks <= 0)
        return nullptr;
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = sampleRate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<WORD>(channels * 2);
    format.nAvgBytesPerSec = sampleRate * format.nBlockAlign;
    format.cbSize = 0;
    const size_t blockBytes = size_t{blockFrames} * format.nBlockAlign;
    const size_t count = static_cast<size_t>(blocks);
    if (blockBytes / format.nBlockAlign != blockFrames || blockBytes > 0x7FFFFFFF / count) return nullptr;

    auto* d = static_cast<SoundDevice*>(std::calloc(1, sizeof(SoundDevice)));
    void* memory = std::calloc(count, sizeof(WAVEHDR) + sizeof(bool) + blockBytes);
    if (!d || !memory) {
        std::free(d);
        std::free(memory);
        return nullptr;
    }
    HWAVEOUT wave = nullptr;
    if (waveOutOpen(&wave, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        std::free(d);
        std::free(memory);
        return nullptr;
    }
    CountOpened(OsObject::SoundDevice);
    d->wave = wave;
    d->blockAlign = format.nBlockAlign;
    d->blockFrames = blockFrames;
    d->blocks = blocks;
    d->headers = static_cast<WAVEHDR*>(memory);
    d->samples = reinterpret_cast<int16_t*>(d->headers + count);
    d->queued = reinterpret_cast<bool*>(reinterpret_cast<unsigned char*>(d->samples) + count * blockBytes);
    StartCountingAfresh(d, false);
    return d;
}

int16_t* Buffer(SoundDevice* d, int32_t block) {
    if (!d || block < 0 || block >= d->blocks) return nullptr;
    return d->samples + static_cast<size_t>(block) * d->blockFrames * (d->blockAlign / 2);
}

bool Queue(SoundDevice* d, int32_t block, uint32_t frames) {
    if (!Done(d, block) || frames == 0 || frames > d->blockFrames) return false;
    Unprepare(d, block);
    WAVEHDR& header = d->headers[block];
    std::memset(&header, 0, sizeof header);
    header.lpData = reinterpret_cast<LPSTR>(Buffer(d, block));
    header.dwBufferLength = frames * d->blockAlign;
    if (waveOutPrepareHeader(d->wave, &header, sizeof header) != MMSYSERR_NOERROR) return false;
    if (waveOutWrite(d->wave, &header, sizeof header) != MMSYSERR_NOERROR) {
        waveOutUnprepareHeader(d->wave, &header, sizeof header);
        return false;
    }
    d->queued[block] = true;
    return true;
}

bool Played(SoundDevice* d, uint64_t* frames) {
    if (!d) return false;
    uint64_t count = 0;
    if (!Unwrapped(d, &count)) return false;
    *frames = CountFrames(count, d->inBytes, d->blockAlign);
    return true;
}

void Reset(SoundDevice* d) {
    if (!d) return;
    waveOutReset(d->wave);  // every block comes back marked done
    for (int32_t i = 0; i < d->blocks; ++i) Unprepare(d, i);
    StartCountingAfresh(d, true);
}

void Close(SoundDevice* d) {
    if (!d) return;
    Reset(d);
    MMRESULT closed = waveOutClose(d->wave);
    if (closed != MMSYSERR_NOERROR) {
        Reset(d);  // a block still playing (WAVERR_STILLPLAYING): once more
        closed = waveOutClose(d->wave);
    }
    // A device that will not close may still read its blocks: they are left
    // to it, never freed under it (a few kilobytes, once in a rare while).
    if (closed != MMSYSERR_NOERROR) return;
    CountClosed(OsObject::SoundDevice);
    std::free(d->headers);
    std::free(d);
}

const SoundDeviceApi kWaveOut = {Open, Buffer, Queue, Done, Played, Reset, Close};

}  // namespace

const SoundDeviceApi* g_soundDevice = &kWaveOut;
