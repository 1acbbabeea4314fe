// The sound device on the system's wave output (winmm), present on every
// Windows the plug-in supports and in Wine.
//
// Quirks met here:
//  - More than two channels are opened with their speakers, as
//    WAVEFORMATEXTENSIBLE; where that is refused, mixed to stereo here.
//  - The device is opened through the wave mapper, which converts a rate or
//    channel count that the hardware cannot take (the run's rate is tied to
//    its frame rate, 44085 Hz for example).
//  - No callback: a function callback may not call the wave functions, and
//    the sound's feeder thread (sound_feeder.h) wakes often enough to
//    refill. A block's WHDR_DONE flag tells that it is back.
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
#include "playback/sound_mix.h"

#include "cache/os_objects.h"

#include <windows.h>
#include <mmsystem.h>

#include <cstdlib>
#include <cstring>

struct SoundDevice {
    HWAVEOUT wave = nullptr;
    int32_t channels = 0;    // as written
    uint32_t mask = 0;       // their speakers
    uint32_t blockAlign = 0; // bytes of a frame as the device plays it
    uint32_t blockFrames = 0;
    int32_t blocks = 0;
    WAVEHDR* headers = nullptr;  // one per block, then the blocks' samples, in one allocation
    int16_t* samples = nullptr;
    int16_t* mixed = nullptr;  // the blocks mixed to stereo, where the device refused more channels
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

// More than two channels are described with the speakers they go to
// (WAVEFORMATEXTENSIBLE, integer PCM), as plain PCM leaves them undefined.
// Laid out here, packed as the system's headers pack it.
#pragma pack(push, 1)
struct ExtensibleFormat {
    WAVEFORMATEX format;
    WORD validBits;
    DWORD channelMask;
    GUID subFormat;
};
#pragma pack(pop)
static_assert(sizeof(ExtensibleFormat) == 40, "the system's layout");
constexpr WORD kFormatExtensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_PCM
constexpr GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

WAVEFORMATEX PcmFormat(int32_t channels, uint32_t sampleRate) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = sampleRate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<WORD>(channels * 2);
    format.nAvgBytesPerSec = sampleRate * format.nBlockAlign;
    format.cbSize = 0;
    return format;
}

// Opens the wave mapper for the format: more than two channels with their
// speakers, or, where that is refused, mixed to stereo (`mixing`).
bool OpenWave(int32_t channels, uint32_t sampleRate, HWAVEOUT* wave, bool* mixing) {
    *mixing = false;
    if (channels > 2) {
        ExtensibleFormat extensible{};
        extensible.format = PcmFormat(channels, sampleRate);
        extensible.format.wFormatTag = kFormatExtensible;
        extensible.format.cbSize = sizeof(ExtensibleFormat) - sizeof(WAVEFORMATEX);
        // cppcheck-suppress unreadVariable ; read by the system, through &extensible.format
        extensible.validBits = 16;
        // cppcheck-suppress unreadVariable
        extensible.channelMask = SpeakerMask(channels);
        // cppcheck-suppress unreadVariable
        extensible.subFormat = kSubtypePcm;
        if (waveOutOpen(wave, WAVE_MAPPER, &extensible.format, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR) return true;
        *mixing = true;
    }
    WAVEFORMATEX format = PcmFormat(*mixing ? 2 : channels, sampleRate);
    return waveOutOpen(wave, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR;
}

SoundDevice* Open(int32_t channels, uint32_t sampleRate, uint32_t blockFrames, int32_t blocks) {
    if (channels <= 0 || channels > kMostChannels || sampleRate < kLowestRate || sampleRate > kHighestRate ||
        blockFrames == 0 || blocks <= 0)
        return nullptr;
    const size_t frameBytes = static_cast<size_t>(channels) * 2;
    const size_t blockBytes = size_t{blockFrames} * frameBytes;
    const size_t count = static_cast<size_t>(blocks);
    if (blockBytes / frameBytes != blockFrames || blockBytes > 0x7FFFFFFF / 2 / count) return nullptr;

    HWAVEOUT wave = nullptr;
    bool mixing = false;
    if (!OpenWave(channels, sampleRate, &wave, &mixing)) return nullptr;
    // The blocks as written, then, when mixed, the blocks as the device plays them.
    const size_t mixedBytes = mixing ? static_cast<size_t>(blockFrames) * 4 : 0;
    auto* d = static_cast<SoundDevice*>(std::calloc(1, sizeof(SoundDevice)));
    void* memory = std::calloc(count, sizeof(WAVEHDR) + sizeof(bool) + blockBytes + mixedBytes);
    if (!d || !memory) {
        waveOutClose(wave);
        std::free(d);
        std::free(memory);
        return nullptr;
    }
    CountOpened(OsObject::SoundDevice);
    d->wave = wave;
    d->channels = channels;
    d->mask = SpeakerMask(channels);
    d->blockAlign = static_cast<uint32_t>(mixing ? 4 : frameBytes);
    d->blockFrames = blockFrames;
    d->blocks = blocks;
    d->headers = static_cast<WAVEHDR*>(memory);
    d->samples = reinterpret_cast<int16_t*>(d->headers + count);
    d->mixed = mixing ? d->samples + count * blockBytes / 2 : nullptr;
    d->queued = reinterpret_cast<bool*>(reinterpret_cast<unsigned char*>(d->samples) + count * (blockBytes + mixedBytes));
    StartCountingAfresh(d, false);
    return d;
}

int16_t* Buffer(SoundDevice* d, int32_t block) {
    if (!d || block < 0 || block >= d->blocks) return nullptr;
    return d->samples + static_cast<size_t>(block) * d->blockFrames * static_cast<size_t>(d->channels);
}

bool Queue(SoundDevice* d, int32_t block, uint32_t frames) {
    if (!Done(d, block) || frames == 0 || frames > d->blockFrames) return false;
    Unprepare(d, block);
    WAVEHDR& header = d->headers[block];
    std::memset(&header, 0, sizeof header);
    int16_t* played = Buffer(d, block);
    if (d->mixed) {
        int16_t* stereo = d->mixed + static_cast<size_t>(block) * d->blockFrames * 2;
        MixToStereo(played, d->channels, d->mask, frames, stereo);
        played = stereo;
    }
    header.lpData = reinterpret_cast<LPSTR>(played);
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
