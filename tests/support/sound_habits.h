// What real sound devices do, each a switch, for the test devices that stand
// in for them: the native tests' fake (on the fake platform's clock) and the
// Wine tests' stand-in (on the real one). A sound test runs with Realistic()
// unless it says otherwise. No windows.h here.
#pragma once

#include <cstdint>

namespace sound_habits {

// Zero or false: off.
struct Habits {
    uint32_t startMs = 0;       // the count starts this long after the first block of an open or a reset
    uint32_t stepMs = 0;        // the count moves in steps of this long
    bool bytes = false;         // the reading is in bytes, though sample frames were asked for
    uint32_t stepBackEvery = 0; // every so many readings while it plays, one a few frames short
    bool lateReturns = false;   // a block comes back a block's length after it was played
    uint32_t hiccupAfterMs = 0; // this long after its count starts, it stands still...
    uint32_t hiccupMs = 0;      // ...for this long, then goes on from where it stood
    uint32_t zeroAfterMs = 0;   // a reset zeroes the reading only this long after it
    uint32_t wrapAfterMs = 0;   // the first open's reading starts this far short of 2^32
};

// All of them on, at figures met on real devices and systems.
inline Habits Realistic() {
    Habits h;
    h.startMs = 60;
    h.stepMs = 10;
    h.bytes = true;
    h.stepBackEvery = 7;
    h.lateReturns = true;
    h.hiccupAfterMs = 1300;
    h.hiccupMs = 40;
    h.zeroAfterMs = 15;
    h.wrapAfterMs = 700;
    return h;
}

// Frames a reading steps back by, now and then.
inline constexpr uint64_t kStepBackFrames = 3;

// A driver's raw 32-bit reading of `frames` played of `held` handed over, as
// `h` makes it: in steps, a few frames short every so many readings while it
// plays (`readings` counts them), in bytes of `channels` 16-bit samples
// where asked, counted on from `base` (which a wrap starts short of 2^32).
inline uint32_t Reading(const Habits& h, uint64_t frames, uint64_t held, uint64_t stepFrames, uint64_t* readings,
                        bool bytes, int32_t channels, uint32_t base) {
    if (stepFrames > 0 && frames < held) frames -= frames % stepFrames;
    if (h.stepBackEvery > 0 && frames >= kStepBackFrames && frames < held && ++*readings % h.stepBackEvery == 0)
        frames -= kStepBackFrames;
    const uint64_t unit = bytes ? uint64_t{2} * static_cast<uint64_t>(channels) : 1;
    return static_cast<uint32_t>(base + frames * unit);
}

}  // namespace sound_habits
