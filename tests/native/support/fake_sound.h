// A sound device for the player's tests, on the fake platform's clock. It
// records every block handed to it and plays at a rate the test steers: the
// real rate, a little fast or slow, stalled, or with its count jumping. It
// plays nothing it was not handed (its count stops at the end of what it
// holds). Like a real device, it reads a block's memory until the block is
// back: a block written while queued, or memory freed before it was given
// back, shows in its checks (Faults).
//
// Its habits (Habits) are those of real devices, each a switch. Its position
// is a raw 32-bit reading, as a driver gives it, turned into a count by the
// product's own arithmetic (playback/sound_count.h), so that the output sees
// what it would see on such a device.
#pragma once

#include "tests/support/sound_habits.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fake_sound {

struct Block {
    uint64_t device;               // the played count at its first frame
    uint32_t time;                 // clock reading when it was handed over
    std::vector<int16_t> samples;  // as handed over
};

struct Event {
    enum Kind { Open, Queue, Reset, Close } kind;
    uint32_t time;
    uint64_t played;  // the count when it happened (before a reset)
    bool idle = false;  // a reset of a device that had played all it was handed
};

// What real devices do, each a switch (tests/support/sound_habits.h).
using Habits = sound_habits::Habits;
// All of them on, as a sound test runs unless it says otherwise.
inline Habits Realistic() { return sound_habits::Realistic(); }
// The habits from now on (the next open or reset, for those that start then).
void SetHabits(const Habits& habits);
const Habits& CurrentHabits();

// No device open, real rate, no latency, nothing recorded; opens succeed;
// no habits.
void Reset();
// What the next opens do: fail (no device, or a format refused).
void RefuseOpen(bool refuse);
// From now on the count moves at `factor` times the device's rate.
void SetSpeed(double factor);
// From now on the count stands still (blocks stay queued), or moves again.
void Stall(bool stalled);
// The count jumps ahead by `frames` now (within what it holds).
void Jump(int64_t frames);
// The count starts moving this long after the first block that follows an
// open or a reset, as a sound server's latency delays it (Habits::startMs).
void SetLatency(uint32_t milliseconds);
// The count runs this far ahead of what was played, from the first block
// after an open or a reset on, as a count of what a sound server took into
// its buffers rather than of what it played.
void SetLead(uint32_t milliseconds);
// The device goes away: queue and played fail from now on.
void Lose();

// The format of the device opened last, and whether one is open now.
int32_t Channels();
uint32_t SampleRate();
bool IsOpen();
int Opens();
int OpenTries();  // opens asked for, refused or not
// Blocks handed over after the device had played everything it held, with
// no reset between: each a gap heard (the device ran dry).
int DryQueues();
uint64_t PlayedNow();  // what it has played, brought up to the clock (not its reading)
const std::vector<Block>& Blocks();  // every block handed over since Reset
const std::vector<Event>& Events();
// Samples of the blocks handed over since the last reset (or all of them),
// in order: what the device would play.
std::vector<int16_t> SamplesSince(size_t firstBlock = 0);
// Misuse seen: a block queued while queued, a buffer of a closed device,
// a call on a device that is not open. Empty when none.
std::string Faults();

}  // namespace fake_sound
