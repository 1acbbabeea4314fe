// The sound device as the Wine tests see it: a device of the test's own that
// stands in for the system's, or the system's own with every block recorded
// on its way. Either way the test reads back every block the player handed
// over, with the clock reading and the device's count at which it did.
//
// The stand-in plays at its format's rate by the performance counter, from
// the first block after an open or a reset, with the habits of real devices
// (tests/support/sound_habits.h), all of them on unless the test says
// otherwise: it starts counting late, its count moves in steps, answers in
// bytes and steps back now and then, its blocks come back late, it stands
// still for a moment, a reset zeroes its count late, and its reading wraps
// at 2^32. Its readings reach the player through the product's own
// arithmetic (playback/sound_count.h), as a driver's would. Its count never
// passes what it was handed, stands still while the test stalls it, and
// fails once the test takes the device away. It opens whatever format it is
// asked for, unless the test makes it refuse. So a test's outcome does not
// hang on a sound card, a sound server's latency, or the speed of a null
// device; only on what the habits promise, which hold by construction.
//
// Threads: the player may call the device from a thread of its own (one call
// at a time), while the test reads the recording on its window thread. The
// records are behind one lock: read them through Recorded() (a copy) or the
// counts, change the test's switches through Change().
#pragma once

#include "playback/platform.h"
#include "playback/sound_count.h"
#include "playback/sound_device.h"
#include "tests/support/sound_habits.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace sound_support {

using sound_habits::Habits;

struct Block {
    uint32_t time = 0;    // ClockNow when it was handed over
    uint64_t device = 0;  // the device's count at its first frame
    std::vector<int16_t> samples;
};

struct Event {
    enum Kind { Open, Reset, Close } kind;
    uint32_t time;
    size_t blocks;  // blocks handed over before it
    bool cut = true;  // a reset while the device still played (the system's: not known, taken as one)
};

struct Log {
    std::vector<Block> blocks;
    std::vector<Event> events;
    int32_t channels = 0;
    uint32_t sampleRate = 0;
    int open = 0;  // devices open now
    // The test's switches.
    bool refuse = false;
    bool stalled = false;
    bool lost = false;
    Habits habits = sound_habits::Realistic();  // the stand-in's, from its next open or reset on
};

namespace detail {

inline std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

// Only under Lock().
inline Log& TheLog() {
    static Log log;
    return log;
}

}  // namespace detail

// A copy of the records as they stand.
inline Log Recorded() {
    std::lock_guard<std::mutex> guard(detail::Lock());
    return detail::TheLog();
}

// Blocks handed over, and events, so far.
inline size_t BlockCount() {
    std::lock_guard<std::mutex> guard(detail::Lock());
    return detail::TheLog().blocks.size();
}
inline size_t EventCount() {
    std::lock_guard<std::mutex> guard(detail::Lock());
    return detail::TheLog().events.size();
}

// Changes the test's switches (refuse, stalled, lost, habits) under the lock:
// Change([](Log& log) { log.stalled = true; }).
template <typename F>
void Change(F change) {
    std::lock_guard<std::mutex> guard(detail::Lock());
    change(detail::TheLog());
}

// The system's device, as the product opens it.
inline const SoundDeviceApi* SystemDevice() {
    static const SoundDeviceApi* const system = g_soundDevice;
    return system;
}

namespace detail {

inline uint64_t NowUs() {
    LARGE_INTEGER now{}, frequency{};
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<uint64_t>(now.QuadPart / frequency.QuadPart * 1000000 +
                                 now.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart);
}

// --- The stand-in ---

struct StandIn {
    int32_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t blockFrames = 0;
    std::vector<std::vector<int16_t>> buffers;
    std::vector<bool> queued;
    std::vector<uint64_t> ends;      // the count just past each queued block
    std::vector<uint64_t> passedUs;  // when the count passed each queued block's end (0: not yet)
    uint64_t held = 0;               // frames handed over since the last reset
    double played = 0;               // what it has played, fractional
    uint64_t movedUs = 0;            // the count was last brought up to the clock then
    bool counting = false;           // a block arrived since the last reset
    uint64_t startsUs = 0;           // the count moves from then on...
    uint64_t hiccupFromUs = 0;       // ...but stands still from then...
    uint64_t hiccupToUs = 0;         // ...until then
    // The driver's reading: raw units from `base`; after a reset the old one
    // stands until zeroAtUs.
    uint32_t base = 0;
    uint32_t stale = 0;
    uint64_t zeroAtUs = 0;
    uint64_t readings = 0;
    bool bytes = false;
    SoundCount count;  // the readings turned into a count, as the product's back-end does
};

inline StandIn* Of(SoundDevice* device) { return reinterpret_cast<StandIn*>(device); }

inline uint64_t Frames(const StandIn* d, uint32_t ms) { return uint64_t{ms} * d->sampleRate / 1000; }

// Microseconds of [from, to) in which the count moves: not before it
// starts, nor within its hiccup.
inline uint64_t MovingUs(const StandIn* d, uint64_t from, uint64_t to) {
    from = std::max(from, d->startsUs);
    if (to <= from) return 0;
    uint64_t moving = to - from;
    const uint64_t a = std::max(from, d->hiccupFromUs), b = std::min(to, d->hiccupToUs);
    if (b > a) moving -= b - a;
    return moving;
}

// Brings the count up to the clock, and gives back the blocks it has passed
// (a block's length later, with late returns).
inline void Advance(StandIn* d) {
    const Log& log = TheLog();
    const uint64_t now = NowUs();
    if (d->counting && !log.stalled && now > d->movedUs)
        d->played += static_cast<double>(MovingUs(d, d->movedUs, now)) * d->sampleRate / 1e6;
    d->movedUs = now;
    d->played = std::min(d->played, static_cast<double>(d->held));
    const uint64_t lateUs = log.habits.lateReturns ? uint64_t{d->blockFrames} * 1000000 / d->sampleRate : 0;
    for (size_t i = 0; i < d->queued.size(); ++i) {
        if (!d->queued[i] || static_cast<double>(d->ends[i]) > d->played) continue;
        if (d->passedUs[i] == 0) d->passedUs[i] = now + 1;  // +1: never 0
        if (now + 1 >= d->passedUs[i] + lateUs) d->queued[i] = false;
    }
}

// The driver's raw reading now.
inline uint32_t Reading(StandIn* d) {
    const Habits& h = TheLog().habits;
    if (NowUs() < d->zeroAtUs) return d->stale;
    return sound_habits::Reading(h, static_cast<uint64_t>(d->played), d->held, Frames(d, h.stepMs), &d->readings,
                                 d->bytes, d->channels, d->base);
}

inline SoundDevice* StandInOpen(int32_t channels, uint32_t sampleRate, uint32_t blockFrames, int32_t blocks) {
    std::lock_guard<std::mutex> guard(Lock());
    Log& log = TheLog();
    if (log.refuse || channels <= 0 || sampleRate == 0 || blockFrames == 0 || blocks <= 0) return nullptr;
    auto* d = new StandIn();
    d->channels = channels;
    d->sampleRate = sampleRate;
    d->blockFrames = blockFrames;
    d->buffers.assign(static_cast<size_t>(blocks), std::vector<int16_t>(size_t{blockFrames} * channels));
    d->queued.assign(static_cast<size_t>(blocks), false);
    d->ends.assign(static_cast<size_t>(blocks), 0);
    d->passedUs.assign(static_cast<size_t>(blocks), 0);
    d->movedUs = NowUs();
    d->bytes = log.habits.bytes;
    const uint64_t unit = d->bytes ? uint64_t{2} * static_cast<uint64_t>(channels) : 1;
    d->base = static_cast<uint32_t>(0 - Frames(d, log.habits.wrapAfterMs) * unit);
    StartCount(d->count, Reading(d));
    log.channels = channels;
    log.sampleRate = sampleRate;
    ++log.open;
    log.events.push_back({Event::Open, ClockNow(), log.blocks.size()});
    return reinterpret_cast<SoundDevice*>(d);
}

inline int16_t* StandInBuffer(SoundDevice* device, int32_t block) {
    std::lock_guard<std::mutex> guard(Lock());
    return Of(device)->buffers[static_cast<size_t>(block)].data();
}

inline bool StandInQueue(SoundDevice* device, int32_t block, uint32_t frames) {
    std::lock_guard<std::mutex> guard(Lock());
    Log& log = TheLog();
    StandIn* d = Of(device);
    if (log.lost) return false;
    Advance(d);
    const size_t i = static_cast<size_t>(block);
    if (!d->counting) {
        const Habits& h = log.habits;
        d->counting = true;
        d->startsUs = NowUs() + uint64_t{h.startMs} * 1000;
        d->hiccupFromUs = d->startsUs + uint64_t{h.hiccupAfterMs} * 1000;
        d->hiccupToUs = h.hiccupMs > 0 ? d->hiccupFromUs + uint64_t{h.hiccupMs} * 1000 : 0;
        d->movedUs = NowUs();
    }
    Block record;
    record.time = ClockNow();
    record.device = d->held;
    const auto& buffer = d->buffers[i];
    record.samples.assign(buffer.begin(), buffer.begin() + static_cast<long>(size_t{frames} * d->channels));
    log.blocks.push_back(std::move(record));
    d->queued[i] = true;
    d->passedUs[i] = 0;
    d->held += frames;
    d->ends[i] = d->held;
    return true;
}

inline bool StandInDone(SoundDevice* device, int32_t block) {
    std::lock_guard<std::mutex> guard(Lock());
    StandIn* d = Of(device);
    Advance(d);
    return !d->queued[static_cast<size_t>(block)];
}

inline bool StandInPlayed(SoundDevice* device, uint64_t* frames) {
    std::lock_guard<std::mutex> guard(Lock());
    if (TheLog().lost) return false;
    StandIn* d = Of(device);
    Advance(d);
    *frames = CountFrames(CountUnits(d->count, Reading(d)), d->bytes, 2 * static_cast<uint32_t>(d->channels));
    return true;
}

// Under Lock().
inline void ResetLocked(StandIn* d) {
    Log& log = TheLog();
    Advance(d);
    const bool cut = d->played < static_cast<double>(d->held);
    std::fill(d->queued.begin(), d->queued.end(), false);
    const uint32_t stale = Reading(d);
    d->held = 0;
    d->played = 0;
    d->counting = false;
    d->startsUs = d->hiccupFromUs = d->hiccupToUs = 0;
    d->base = 0;
    d->stale = stale;
    d->zeroAtUs = NowUs() + uint64_t{log.habits.zeroAfterMs} * 1000;
    RestartCount(d->count, Reading(d));
    log.events.push_back({Event::Reset, ClockNow(), log.blocks.size(), cut});
}

inline void StandInReset(SoundDevice* device) {
    std::lock_guard<std::mutex> guard(Lock());
    ResetLocked(Of(device));
}

inline void StandInClose(SoundDevice* device) {
    if (!device) return;
    std::lock_guard<std::mutex> guard(Lock());
    ResetLocked(Of(device));
    Log& log = TheLog();
    --log.open;
    log.events.push_back({Event::Close, ClockNow(), log.blocks.size()});
    delete Of(device);
}

// --- The system's, recorded ---

inline bool RecordingQueue(SoundDevice* device, int32_t block, uint32_t frames) {
    const SoundDeviceApi* system = SystemDevice();
    uint64_t played = 0;
    system->played(device, &played);
    Block record;
    record.time = ClockNow();
    record.device = played;  // the count then, not the block's place: the system does not say
    const int16_t* samples = system->buffer(device, block);
    std::lock_guard<std::mutex> guard(Lock());
    record.samples.assign(samples, samples + size_t{frames} * static_cast<size_t>(TheLog().channels));
    if (!system->queue(device, block, frames)) return false;
    TheLog().blocks.push_back(std::move(record));
    return true;
}

inline SoundDevice* RecordingOpen(int32_t channels, uint32_t sampleRate, uint32_t blockFrames, int32_t blocks) {
    SoundDevice* device = SystemDevice()->open(channels, sampleRate, blockFrames, blocks);
    if (!device) return nullptr;
    std::lock_guard<std::mutex> guard(Lock());
    Log& log = TheLog();
    log.channels = channels;
    log.sampleRate = sampleRate;
    ++log.open;
    log.events.push_back({Event::Open, ClockNow(), log.blocks.size()});
    return device;
}

inline void RecordingReset(SoundDevice* device) {
    SystemDevice()->reset(device);
    std::lock_guard<std::mutex> guard(Lock());
    TheLog().events.push_back({Event::Reset, ClockNow(), TheLog().blocks.size()});
}

inline void RecordingClose(SoundDevice* device) {
    if (!device) return;
    SystemDevice()->close(device);
    std::lock_guard<std::mutex> guard(Lock());
    --TheLog().open;
    TheLog().events.push_back({Event::Close, ClockNow(), TheLog().blocks.size()});
}

inline int16_t* RecordingBuffer(SoundDevice* device, int32_t block) { return SystemDevice()->buffer(device, block); }
inline bool RecordingDone(SoundDevice* device, int32_t block) { return SystemDevice()->done(device, block); }
inline bool RecordingPlayed(SoundDevice* device, uint64_t* frames) { return SystemDevice()->played(device, frames); }

}  // namespace detail

inline const SoundDeviceApi* StandIn() {
    SystemDevice();  // noted before anything stands in for it
    static const SoundDeviceApi api = {detail::StandInOpen,   detail::StandInBuffer, detail::StandInQueue,
                                       detail::StandInDone,   detail::StandInPlayed, detail::StandInReset,
                                       detail::StandInClose};
    return &api;
}

// Null when the system has no sound device seam at all.
inline const SoundDeviceApi* Recording() {
    static const SoundDeviceApi api = {detail::RecordingOpen,   detail::RecordingBuffer, detail::RecordingQueue,
                                       detail::RecordingDone,   detail::RecordingPlayed, detail::RecordingReset,
                                       detail::RecordingClose};
    return SystemDevice() ? &api : nullptr;
}

// For its lifetime, the player's device is `device` (null: none at all),
// with a fresh log and, for the stand-in, `habits` (all of real devices' by
// default); the one before comes back at its end.
class UsingDevice {
public:
    explicit UsingDevice(const SoundDeviceApi* device, const Habits& habits = sound_habits::Realistic())
        : before_(g_soundDevice) {
        SystemDevice();
        {
            std::lock_guard<std::mutex> guard(detail::Lock());
            detail::TheLog() = Log{};
            detail::TheLog().habits = habits;
        }
        g_soundDevice = device;
    }
    ~UsingDevice() { g_soundDevice = before_; }
    UsingDevice(const UsingDevice&) = delete;
    UsingDevice& operator=(const UsingDevice&) = delete;

private:
    const SoundDeviceApi* before_;
};

// The samples of the blocks handed over from block `first` on, in order.
inline std::vector<int16_t> SamplesFrom(size_t first) {
    std::lock_guard<std::mutex> guard(detail::Lock());
    std::vector<int16_t> out;
    const Log& log = detail::TheLog();
    for (size_t i = first; i < log.blocks.size(); ++i)
        out.insert(out.end(), log.blocks[i].samples.begin(), log.blocks[i].samples.end());
    return out;
}

// The first block handed over after the `n`-th cut (counted from 1): a
// reset while the device still played; or the log's size when there is none.
inline size_t FirstBlockAfterCut(int n) {
    std::lock_guard<std::mutex> guard(detail::Lock());
    int cuts = 0;
    for (const Event& e : detail::TheLog().events)
        if (e.kind == Event::Reset && e.cut && ++cuts == n) return e.blocks;
    return detail::TheLog().blocks.size();
}

// The cuts in the log.
inline int Cuts() {
    std::lock_guard<std::mutex> guard(detail::Lock());
    int n = 0;
    for (const Event& e : detail::TheLog().events) n += e.kind == Event::Reset && e.cut;
    return n;
}

}  // namespace sound_support
