#include "playback/sound_clock.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A device at 1000 frames a second (a frame a millisecond), its first block
// handed over at 0; `count(t)` what it reports at t, read every millisecond.
// What the clock says is heard, at each millisecond from `from` to `to`, is
// within `slack` of `heard(t)` and never goes back.
template <typename Count, typename Heard>
std::string Follows(Count count, Heard heard, uint32_t to, int64_t slack) {
    SoundClockState c;
    ClockRestart(c, 1000);
    ClockQueued(c, 0);
    int64_t last = 0;
    for (uint32_t t = 0; t <= to; ++t) {
        ClockRead(c, count(t), t);
        const int64_t at = ClockHeard(c, t, 100000, 20);
        if (at < last) return "back at " + std::to_string(t);
        if (at > heard(t) + slack || at < heard(t) - slack)
            return "at " + std::to_string(t) + ": " + std::to_string(at) + " for " + std::to_string(heard(t));
        last = at;
    }
    return "";
}

TEST(SoundClock, WhatIsHeardOnTheDevicesThatAre) {
    // Late by 60 ms, in steps of 10: nothing heard before the start, then
    // the count and the clock between its steps, never more than a step off
    // (the first step is the first sign that it started).
    EXPECT_EQ("", Follows([](uint32_t t) -> uint64_t { return t < 60 ? 0 : (t - 60) / 10 * 10; },
                          [](uint32_t t) -> int64_t { return t < 60 ? 0 : t - 60; }, 1000, 10));
    // A count 100 ms ahead of what was played from its first block on.
    EXPECT_EQ("", Follows([](uint32_t t) -> uint64_t { return t + 100; }, [](uint32_t t) -> int64_t { return t; },
                          1000, 1));
}

// The count and the time are read together: a late turn of the thread
// between an earlier reading of the time and the count would read as a
// lead, and lag the picture for the rest of the run. Read after the count,
// the time is never earlier than it.
TEST(SoundClock, ALateTurnIsNoLead) {
    SoundClockState c;
    ClockRestart(c, 1000);
    ClockQueued(c, 0);
    ClockRead(c, 10, 10);
    ClockRead(c, 20, 50);  // the count read at 20, the time after a 30 ms hold-up
    ClockRead(c, 60, 60);
    EXPECT_EQ(0, ClockLead(c));
    EXPECT_EQ(60, ClockHeard(c, 60, 100000, 20));
    // Past the first moments a count ahead is heard (a device that skipped), not a lead.
    ClockRead(c, 400, 300);
    EXPECT_EQ(0, ClockLead(c));
}

}  // namespace
