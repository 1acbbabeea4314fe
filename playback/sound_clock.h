// What the device's count says is heard now. Real devices count in steps
// (10 ms is common), start counting some time after the first block of an
// open or a reset, and some count what a sound server took rather than what
// it played, running ahead by a lead. The clock:
//  - goes on between two steps by the time since the count last moved, no
//    further than one step, and only once the count has started;
//  - learns the lead from a count and the time read right after it, never
//    from a time read earlier (a late turn of the thread would read as a
//    lead, and lag the picture for the rest of the run), early after each
//    open or reset, so that it learns it again with each new sound;
//  - never goes back within a sound; once the count has taken all it was
//    given, the lead plays out by the clock.
// Pure: the output feeds it readings, and asks it where the sound is.
#pragma once

#include <cstdint>

// For this long after the first block of an open or a reset, a count ahead
// of the time since then is taken for a lead the count keeps (Wine's, about
// 100 ms into a sound server's null sink).
inline constexpr uint32_t kSoundLeadWindowMs = 250;

struct SoundClockState {
    uint32_t sampleRate = 0;
    bool started = false;       // a block was handed over since the last reset
    uint32_t startedAt = 0;     // when
    uint64_t count = 0;         // the last count read
    uint32_t countAt = 0;       // when it was read, if it moved then
    uint32_t moves = 0;         // moves of the count since the last reset
    int64_t step = 0;           // the last move's size, no more than a block
    int64_t lead = 0;           // how far the count runs ahead of what is heard
    bool draining = false;      // the count has taken all it was given
    int64_t heard = 0;          // the last place given, and when
    uint32_t heardAt = 0;
};

// After an open or a reset: nothing counted.
void ClockRestart(SoundClockState& clock, uint32_t sampleRate);
// A block was handed over at `now`.
void ClockQueued(SoundClockState& clock, uint32_t now);
// The device's count, and the clock read right after it.
void ClockRead(SoundClockState& clock, uint64_t count, uint32_t at);
// The lead the count keeps over what is heard.
int64_t ClockLead(const SoundClockState& clock);
// What is heard at `now`, in device frames, where `end` is the count just
// past everything handed over and `step` caps how far the clock goes on
// between two moves of the count. Never back from the last place given.
int64_t ClockHeard(SoundClockState& clock, uint32_t now, int64_t end, int64_t most);
// Where the sound was heard at `now`, for a cut: as ClockHeard, but leaves
// the clock as it was.
int64_t ClockHeardNow(const SoundClockState& clock, uint32_t now, int64_t end, int64_t most);
