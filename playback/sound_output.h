// The player's sound: one device, opened for the run's format and kept while
// that format lasts, fed a block at a time from a stream of the run (or a
// scrubbed grain), and its played count turned back into the run's
// position, which the picture then follows.
//
// The window thread starts, steers and cuts the sound; a thread of the
// device's own (sound_feeder.h) keeps its ring full meanwhile, so that a
// menu held open or a long host call is not heard. Every call below takes
// the feeder's lock; the window thread reads nothing else of the record but
// `feeding`, `sampleRate` and the stream's `run`, which only it writes.
//
// A cut (a seek, a stop, a grain replacing another) resets the device, which
// silences it at once, then hands it a few milliseconds of what it was
// playing, ramped down: the sound stops within a block and does not click.
// Every block is given back (reset) before the device's memory goes (close),
// and the device's blocks hold copies: nothing reads the sound store once a
// feed has returned.
#pragma once

#include "playback/sound_clock.h"
#include "playback/sound_device.h"
#include "playback/sound_feeder.h"
#include "playback/sound_stream.h"

#include <atomic>
#include <cstdint>

inline constexpr uint32_t kSoundBlockMs = 20;
// 320 ms queued: deeper than a system's own latency (a sound server's is
// about 140 ms), so that a few late turns of the window thread are not heard.
inline constexpr int32_t kSoundBlocks = 16;
// The device's count has not moved for this long with more than a block
// queued ahead of it: it is taken for stalled, and the clock paces the
// pictures instead.
inline constexpr uint32_t kSoundStallMs = 300;
// A device's start-up is no stall: from its first block its count may stand
// this long (a sound server's is about 140 ms, a wireless device's 250 ms).
inline constexpr uint32_t kSoundStartUpMs = 1000;

struct SoundOutput {
    const SoundDeviceApi* api = nullptr;  // the back-end it was opened through
    SoundDevice* device = nullptr;
    int32_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t blockFrames = 0;
    int32_t nextBlock = 0;  // blocks go to the device in ring order and come back in it
    SpanHistory spans;
    SoundStream stream;
    TimeStretch stretch;    // for half and double speed, open with the device when its format allows
    SoundFeeder* feeder = nullptr;  // while the device is open, where a thread could be had
    std::atomic<bool> feeding{false};  // the stream has more to hand over
    // The device went away in a queue (in a feeder turn, say): closed at
    // the window thread's next call.
    std::atomic<bool> lost{false};
    // The format the device refused last, and through which back-end: not
    // asked for again (every grain and seek would) until either changes.
    const SoundDeviceApi* refusedApi = nullptr;
    int32_t refusedChannels = 0;
    uint32_t refusedRate = 0;
    // The passes to come, as the playback last steered them: the stream
    // reads its range and repeat mode at each block.
    PassPlan plan;
    bool retried = false;   // a stall since the last start was met by starting again
    SoundClockState clock;  // what its count says is heard
    uint32_t stillSince = 0;  // its count has stood, with sound ahead of it, since then

    SoundOutput() = default;
    ~SoundOutput();
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;
};

// Opens the device for the run's format, or keeps the one open for it.
// False when there is no device or it refuses the format (or refused it
// last time).
bool OpenSound(SoundOutput& sound, const SoundRun& run);
// Gives every block back, then the device. Harmless when none is open.
void CloseSound(SoundOutput& sound);

// Plays the run from run sample `from` within `range` (frames of the run,
// from 0), going `direction` at `speed` (0.5, 1 or 2), and on as `repeat`
// says at each traversal's end: cuts what plays, then queues blocks at once,
// so that `from`'s sample is with the device when it returns. False when no
// device plays it (none, refused, gone, or no time-stretch for its format).
bool StartSound(SoundOutput& sound, const SoundRun& run, int64_t from, FrameSpan range, int32_t direction,
                double speed, Repeat repeat);
// Hands the device as many blocks as it has room for, the passes to come
// repeating as `repeat` says. False when the device went away (it is then
// closed).
bool FeedSound(SoundOutput& sound, Repeat repeat);
// As FeedSound, the passes to come as `plan` says: the playback's turn.
bool SteerSound(SoundOutput& sound, const PassPlan& plan);
// Cuts what plays: silence within a block. `run`, when given, is still the
// store's (its samples are read for the ramp down); null resets at once.
void SilenceSound(SoundOutput& sound, const SoundRun* run);
// Plays one frame's sound once, ramped at both ends, in place of what plays.
bool PlayGrain(SoundOutput& sound, const SoundRun& run, uint32_t frame);

enum class SoundClock {
    Playing,  // `place` says where
    Unknown,  // nothing the picture follows is queued (a grain, a ramp down)
    Failed,   // no device, no position, or its count stood still for
              // kSoundStallMs with sound queued ahead of it twice: the
              // first time the device is reset and fed again from where it
              // was heard, the second it is closed, and the caller paces by
              // the clock
};
// Where the device stands, read at clock reading `now`.
SoundClock SoundPlaceNow(SoundOutput& sound, uint32_t now, SoundPlace* place);
