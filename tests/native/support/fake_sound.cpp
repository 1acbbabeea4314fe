/*
 * Implements the sound device API on the fake platform's microsecond clock and installs it as
 * g_soundDevice, with the fake_sound controls that steer and inspect it. The count is never ticked
 * on its own: every call that looks at it first runs Advance, which moves played by speed times
 * rate over the time the count was moving, caps it at what the device holds, and returns the
 * blocks it has passed. Queue copies each block into the Blocks record. When a block comes back,
 * its buffer is compared with that copy, which catches writes made while the device held it.
 * Played reports a raw 32-bit reading built by the habits and turned into frames by the product's
 * count arithmetic. Misuse is appended to the faults string rather than aborting.
 */
#include "tests/native/support/fake_sound.h"

#include "playback/platform.h"
#include "playback/sound_count.h"
#include "playback/sound_device.h"
#include "tests/native/support/fake_platform.h"

#include <algorithm>

// One open device; every per-block vector is indexed by block number and sized when the device is
// opened.
struct SoundDevice {
    int32_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t blockFrames = 0;
    std::vector<std::vector<int16_t>> buffers;
    std::vector<bool> queued;
    std::vector<uint64_t> ends;    // the count just past each queued block
    std::vector<uint64_t> passedUs;  // when the count passed each queued block's end (0: not yet)
    std::vector<size_t> records;   // each queued block's record in Blocks()
    uint64_t held = 0;             // frames handed over since the last reset
    double played = 0;             // what it has played, fractional
    uint64_t movedUs = 0;          // the clock when the count was last brought up to it
    bool counting = false;         // a block arrived since the last reset
    uint64_t startsUs = 0;         // the count moves from then on
    uint64_t hiccupFromUs = 0;     // it stands still from then...
    uint64_t hiccupToUs = 0;       // ...until then
    // The reading: raw units from `base`; after a reset the old one stands until zeroAtUs.
    uint32_t base = 0;
    // The reading from before the last reset, returned until zeroAtUs.
    uint32_t stale = 0;
    uint64_t zeroAtUs = 0;
    uint64_t readings = 0;
    // Turns raw readings into a running count; it is started at open and restarted at each reset.
    SoundCount count;
    // When set, the reading counts bytes, 2 per sample per channel, rather than frames.
    bool bytes = false;
    bool closed = false;
};

namespace {

// Shared by every call and rebuilt whole by Reset; open is the device opened last.
struct State {
    bool refuse = false;
    double speed = 1.0;
    bool stalled = false;
    bool lost = false;
    fake_sound::Habits habits;
    uint32_t leadMs = 0;
    int opens = 0;
    int openTries = 0;
    int dryQueues = 0;
    int32_t channels = 0;
    uint32_t sampleRate = 0;
    SoundDevice* open = nullptr;
    std::vector<fake_sound::Block> blocks;
    std::vector<fake_sound::Event> events;
    size_t sinceReset = 0;  // the first block after the last reset
    std::string faults;
};

State& S() {
    static State state;
    return state;
}

// Faults are joined with "; ".
void Fault(const std::string& what) { S().faults += (S().faults.empty() ? "" : "; ") + what; }

// A null device, one other than the open one, or a closed one is logged as a fault and refused.
bool Live(SoundDevice* d, const char* call) {
    if (d && d == S().open && !d->closed) return true;
    Fault(std::string(call) + " on a device that is not open");
    return false;
}

// For example, 20 ms at 48000 Hz gives 960 frames.
uint64_t Frames(const SoundDevice* d, uint32_t ms) { return uint64_t{ms} * d->sampleRate / 1000; }

// Microseconds of [from, to) in which the count moves: not before it starts,
// nor within its hiccup.
uint64_t MovingUs(const SoundDevice* d, uint64_t from, uint64_t to) {
    // With startsUs 1000, a hiccup from 5000 to 7000, and a span from 0 to 10000, the span becomes
    // 9000 and the overlap takes away 2000, leaving 7000; a hiccupToUs of 0 overlaps nothing.
    from = std::max(from, d->startsUs);
    if (to <= from) return 0;
    uint64_t moving = to - from;
    const uint64_t a = std::max(from, d->hiccupFromUs), b = std::min(to, d->hiccupToUs);
    if (b > a) moving -= b - a;
    return moving;
}

// Brings the count up to the clock, and gives back the blocks it has passed
// (a block's length later, with late returns).
void Advance(SoundDevice* d) {
    const uint64_t now = fake_platform::ElapsedUs();
    if (d->counting && !S().stalled && now > d->movedUs)
        d->played += static_cast<double>(MovingUs(d, d->movedUs, now)) * d->sampleRate * S().speed / 1e6;
    // movedUs moves on even while stalled, so stalled time is never made up afterwards.
    d->movedUs = now;
    // The cap means the device never plays anything it was not handed.
    d->played = std::min(d->played, static_cast<double>(d->held));
    // With late returns, a block comes back one block's length after its end was passed; 1024
    // frames at 48000 Hz is 21333 us.
    const uint64_t lateUs = S().habits.lateReturns ? uint64_t{d->blockFrames} * 1000000 / d->sampleRate : 0;
    for (size_t i = 0; i < d->queued.size(); ++i) {
        if (!d->queued[i] || static_cast<double>(d->ends[i]) > d->played) continue;
        // Records the first time the block was seen passed.
        if (d->passedUs[i] == 0) d->passedUs[i] = now + 1;  // +1: never 0
        if (now + 1 < d->passedUs[i] + lateUs) continue;
        d->queued[i] = false;
        // Compares the buffer's first frames*channels samples with the copy taken when the block
        // was queued.
        if (S().blocks[d->records[i]].samples !=
            std::vector<int16_t>(d->buffers[i].begin(),
                                 d->buffers[i].begin() + static_cast<long>(S().blocks[d->records[i]].samples.size())))
            Fault("block " + std::to_string(i) + " was written while the device held it");
    }
}

// The driver's raw reading now.
uint32_t Reading(SoundDevice* d) {
    const fake_sound::Habits& h = S().habits;
    const uint64_t now = fake_platform::ElapsedUs();
    // Until zeroAtUs, the old reading stands.
    if (now < d->zeroAtUs) return d->stale;
    double shown = d->played;
    // The lead runs only while counting, and the next line caps it at what the device holds.
    if (d->counting && S().leadMs > 0) shown += static_cast<double>(Frames(d, S().leadMs));
    const uint64_t frames = static_cast<uint64_t>(std::min(shown, static_cast<double>(d->held)));
    return sound_habits::Reading(h, frames, d->held, Frames(d, h.stepMs), &d->readings, d->bytes, d->channels,
                                 d->base);
}

SoundDevice* Open(int32_t channels, uint32_t sampleRate, uint32_t blockFrames, int32_t blocks) {
    State& s = S();
    // Every try is counted, including refused ones; bad arguments return null without a fault.
    ++s.openTries;
    if (s.refuse || channels <= 0 || sampleRate == 0 || blockFrames == 0 || blocks <= 0) return nullptr;
    if (s.open) Fault("a second device opened while one is open");
    auto* d = new SoundDevice();
    d->channels = channels;
    d->sampleRate = sampleRate;
    d->blockFrames = blockFrames;
    d->buffers.assign(static_cast<size_t>(blocks), std::vector<int16_t>(size_t{blockFrames} * channels));
    d->queued.assign(static_cast<size_t>(blocks), false);
    d->ends.assign(static_cast<size_t>(blocks), 0);
    d->records.assign(static_cast<size_t>(blocks), 0);
    d->passedUs.assign(static_cast<size_t>(blocks), 0);
    d->movedUs = fake_platform::ElapsedUs();
    d->bytes = s.habits.bytes;
    const uint64_t unit = d->bytes ? uint64_t{2} * static_cast<uint64_t>(channels) : 1;
    // The reading counts up from base, so it passes 2^32 and wraps once wrapAfterMs of sound has
    // been counted.
    d->base = static_cast<uint32_t>(0 - Frames(d, s.habits.wrapAfterMs) * unit);
    StartCount(d->count, Reading(d));
    s.open = d;
    ++s.opens;
    s.channels = channels;
    s.sampleRate = sampleRate;
    // Blocks recorded before this open belong to earlier devices.
    s.sinceReset = s.blocks.size();
    s.events.push_back({fake_sound::Event::Open, ClockNow(), 0});
    return d;
}

int16_t* Buffer(SoundDevice* d, int32_t block) {
    if (!Live(d, "buffer") || block < 0 || static_cast<size_t>(block) >= d->buffers.size()) return nullptr;
    return d->buffers[static_cast<size_t>(block)].data();
}

bool Queue(SoundDevice* d, int32_t block, uint32_t frames) {
    if (!Live(d, "queue") || S().lost) return false;
    // Advancing first lets a block that has come back by now be queued again without a fault.
    Advance(d);
    const size_t i = static_cast<size_t>(block);
    if (block < 0 || i >= d->buffers.size() || frames == 0 || frames > d->blockFrames) {
        Fault("a block queued out of range");
        return false;
    }
    // The fault is logged, but the block is queued anyway.
    if (d->queued[i]) Fault("block " + std::to_string(block) + " queued while the device held it");
    // The device had played everything it held, so a gap would be heard.
    if (d->held > 0 && d->played >= static_cast<double>(d->held)) ++S().dryQueues;
    // The first block after an open or a reset starts the count. It starts moving startMs later,
    // and the hiccup is placed relative to that start; a hiccupMs of 0 leaves hiccupToUs at 0,
    // which means no hiccup.
    if (!d->counting) {
        const fake_sound::Habits& h = S().habits;
        d->counting = true;
        d->startsUs = fake_platform::ElapsedUs() + uint64_t{h.startMs} * 1000;
        d->hiccupFromUs = d->startsUs + uint64_t{h.hiccupAfterMs} * 1000;
        d->hiccupToUs = h.hiccupMs > 0 ? d->hiccupFromUs + uint64_t{h.hiccupMs} * 1000 : 0;
        d->movedUs = fake_platform::ElapsedUs();
    }
    fake_sound::Block record;
    // With two blocks of 1024 frames, the second block's device is 1024 and its end, set below, is
    // 2048.
    record.device = d->held;
    record.time = ClockNow();
    record.samples.assign(d->buffers[i].begin(), d->buffers[i].begin() + static_cast<long>(size_t{frames} * d->channels));
    d->queued[i] = true;
    d->passedUs[i] = 0;
    d->held += frames;
    d->ends[i] = d->held;
    d->records[i] = S().blocks.size();
    S().blocks.push_back(std::move(record));
    S().events.push_back({fake_sound::Event::Queue, ClockNow(), static_cast<uint64_t>(d->played)});
    return true;
}

bool Done(SoundDevice* d, int32_t block) {
    // Done answers true for any block not queued, including one that was never queued.
    if (!Live(d, "done") || block < 0 || static_cast<size_t>(block) >= d->queued.size()) return false;
    Advance(d);
    return !d->queued[static_cast<size_t>(block)];
}

bool Played(SoundDevice* d, uint64_t* frames) {
    if (!Live(d, "played") || S().lost) return false;
    Advance(d);
    *frames = CountFrames(CountUnits(d->count, Reading(d)), d->bytes, 2 * static_cast<uint32_t>(d->channels));
    return true;
}

void ResetDevice(SoundDevice* d) {
    if (!Live(d, "reset")) return;
    Advance(d);
    // The event keeps the count from before the reset and whether everything held had been played.
    S().events.push_back({fake_sound::Event::Reset, ClockNow(), static_cast<uint64_t>(d->played),
                          d->played >= static_cast<double>(d->held)});
    // The blocks are dropped without the written-while-held check.
    std::fill(d->queued.begin(), d->queued.end(), false);
    // The stale reading is taken before the count is zeroed, so the driver can keep showing it
    // until zeroAtUs.
    const uint32_t stale = Reading(d);
    d->held = 0;
    d->played = 0;
    d->counting = false;
    d->startsUs = d->hiccupFromUs = d->hiccupToUs = 0;
    // A base of 0 means only the reading started at open is set up to wrap.
    d->base = 0;
    d->stale = stale;
    d->zeroAtUs = fake_platform::ElapsedUs() + uint64_t{S().habits.zeroAfterMs} * 1000;
    RestartCount(d->count, Reading(d));
    S().sinceReset = S().blocks.size();
}

void Close(SoundDevice* d) {
    if (!d) return;
    if (!Live(d, "close")) return;
    // Resetting first means a Reset event always comes before the Close event.
    ResetDevice(d);
    S().events.push_back({fake_sound::Event::Close, ClockNow(), 0});
    d->closed = true;
    S().open = nullptr;
    delete d;
}

const SoundDeviceApi kFake = {Open, Buffer, Queue, Done, Played, ResetDevice, Close};

}  // namespace

const SoundDeviceApi* g_soundDevice = &kFake;

namespace fake_sound {

void Reset() {
    State& s = S();
    if (s.open) Fault("a device was left open");
    delete s.open;
    // Every setting returns to its default, including speed, habits, lead and the record.
    s = State{};
    g_soundDevice = &kFake;
}

void RefuseOpen(bool refuse) { S().refuse = refuse; }

void SetSpeed(double factor) {
    // Advancing first makes the time so far count at the old speed; Stall does the same.
    if (S().open) Advance(S().open);
    S().speed = factor;
}

void Stall(bool stalled) {
    if (S().open) Advance(S().open);
    S().stalled = stalled;
}

void SetHabits(const Habits& habits) { S().habits = habits; }
const Habits& CurrentHabits() { return S().habits; }

void Jump(int64_t frames) {
    SoundDevice* d = S().open;
    if (!d) return;
    Advance(d);
    // Clamped to [0, held]; with 2048 held and 2000 played, Jump(100) gives 2048.
    d->played = std::min(std::max(0.0, d->played + static_cast<double>(frames)), static_cast<double>(d->held));
}

// startMs is read when the first block after an open or a reset arrives, so the new latency
// applies from then on.
void SetLatency(uint32_t milliseconds) { S().habits.startMs = milliseconds; }
void SetLead(uint32_t milliseconds) { S().leadMs = milliseconds; }
void Lose() { S().lost = true; }

int32_t Channels() { return S().channels; }
uint32_t SampleRate() { return S().sampleRate; }
bool IsOpen() { return S().open != nullptr; }
int Opens() { return S().opens; }
int OpenTries() { return S().openTries; }
int DryQueues() { return S().dryQueues; }

uint64_t PlayedNow() {
    SoundDevice* d = S().open;
    if (!d) return 0;
    Advance(d);
    return static_cast<uint64_t>(d->played);
}

const std::vector<Block>& Blocks() { return S().blocks; }
const std::vector<Event>& Events() { return S().events; }

// Concatenates the recorded samples of every block from firstBlock to the end, in the order they
// were handed over.
std::vector<int16_t> SamplesSince(size_t firstBlock) {
    std::vector<int16_t> out;
    for (size_t i = firstBlock; i < S().blocks.size(); ++i)
        out.insert(out.end(), S().blocks[i].samples.begin(), S().blocks[i].samples.end());
    return out;
}

std::string Faults() { return S().faults; }

}  // namespace fake_sound
