// A wave device's position as its driver reports it (a 32-bit reading, in
// sample frames or in bytes, whichever the driver chooses), turned into the
// frames played since the open or the last reset. Pure, so that the habits
// of real drivers can be tried with tables of raw readings:
//  - the reading wraps at 2^32 (in bytes, after 6.7 hours of 44.1 kHz stereo);
//  - it steps back a few units now and then: the count keeps its last value,
//    since only a drop of more than half the 32-bit range is a wrap;
//  - after a reset some drivers zero it at once, some a moment later (the old
//    reading stands until then), some never (it counts on from there).
#pragma once

#include <cstdint>

struct SoundCount {
    uint64_t wraps = 0;   // 2^32 for each wrap seen
    uint32_t last = 0;    // the reading the count stands on (a step back is not taken)
    uint64_t origin = 0;  // where the count stood at the open or the last reset, with its wraps
    bool zeroing = false; // after a reset: the old reading may stand until the driver zeroes it
};

// At an open: the count is 0 at reading `raw`.
inline void StartCount(SoundCount& c, uint32_t raw) {
    c = SoundCount{};
    c.last = raw;
    c.origin = raw;
}

// At a reset: `raw` was read right after it. The count is 0 until the
// reading moves: down (the driver zeroed it) or up (it never will).
inline void RestartCount(SoundCount& c, uint32_t raw) {
    StartCount(c, raw);
    c.zeroing = raw != 0;
}

// The units (frames or bytes, as read) counted since the start, at reading `raw`.
inline uint64_t CountUnits(SoundCount& c, uint32_t raw) {
    if (c.zeroing) {
        // Nothing plays between a reset and the next block's start, so the
        // reading does not step back then: a drop is the driver zeroing it.
        if (raw == c.last) return 0;
        if (raw < c.last) {
            StartCount(c, 0);
            c.last = raw;
            return raw;
        }
        c.zeroing = false;  // counting on from the old reading
    }
    const uint32_t forward = raw - c.last;  // modulo 2^32
    if (forward != 0 && forward < 0x80000000u) {
        if (raw < c.last) c.wraps += uint64_t{1} << 32;
        c.last = raw;
    }
    const uint64_t at = c.wraps + c.last;
    return at > c.origin ? at - c.origin : 0;
}

// Frames in `units` of a reading given in bytes (`bytes`) or in frames.
inline uint64_t CountFrames(uint64_t units, bool bytes, uint32_t frameBytes) {
    return bytes && frameBytes > 0 ? units / frameBytes : units;
}
