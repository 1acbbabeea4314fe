// The sound device that playback streams to: a small ring of blocks of
// 16-bit PCM, queued in order and given back once the device is done with
// them, and the count of frames it has played, which is the clock that the
// picture follows while sound plays. The product's back-end is the system's
// wave output (sound_device_win32.cpp); a test stands in a device of its own
// through g_soundDevice, and so sees every block handed over.
//
// Contract (calls come from the thread that opened the device and from the
// sound's feeder thread, never two at once: the player holds one lock around
// each):
//  open     A device for `channels` interleaved 16-bit channels at
//           `sampleRate` frames per second, with `blocks` buffers of
//           `blockFrames` frames each, made and prepared once here. Null when
//           there is no device, or it takes no such format even through the
//           system's converting mapper. Nothing else allocates.
//  buffer   Block i's memory: blockFrames x channels samples. Written only
//           while done(i).
//  queue    Hands block i's first `frames` frames to the device, to be played
//           after every block queued before it. False when the device is
//           gone (unplugged, its driver failed): the block stays free.
//  done     Block i is not with the device: never queued, played, or given
//           back by reset.
//  played   Frames played since open or the last reset, counted without
//           wrapping. False when the device gives no position. A device may
//           start counting late (its own latency), and on some systems gives
//           blocks back before it has played them: played, not done, is the
//           clock.
//  reset    Silences at once and gives every block back; played counts from
//           0 again.
//  close    As reset, then the device and its blocks go. Null is harmless.
#pragma once

#include <cstdint>

struct SoundDevice;  // the back-end's own record

struct SoundDeviceApi {
    SoundDevice* (*open)(int32_t channels, uint32_t sampleRate, uint32_t blockFrames, int32_t blocks);
    int16_t* (*buffer)(SoundDevice* device, int32_t block);
    bool (*queue)(SoundDevice* device, int32_t block, uint32_t frames);
    bool (*done)(SoundDevice* device, int32_t block);
    bool (*played)(SoundDevice* device, uint64_t* frames);
    void (*reset)(SoundDevice* device);
    void (*close)(SoundDevice* device);
};

// The device playback uses: the system's unless a test stands in its own.
// Null: no sound device at all.
extern const SoundDeviceApi* g_soundDevice;
