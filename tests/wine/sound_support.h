// The sound device as the Wine tests see it: a device of the test's own that
// stands in for the system's, or the system's own with every block recorded
// on its way. Either way the test reads back every block the player handed
// over, with the clock reading and the device's count at which it did.
//
// The stand-in plays at its format's rate by the performance counter, from
// the first block after an open or a reset; its count never passes what it
// was handed, stands still while the test stalls it, and fails once the test
// takes the device away. It opens whatever format it is asked for, unless
// the test makes it refuse. So a test's outcome does not hang on a sound
// card, a sound server's latency, or the speed of a null device.
#pragma once

#include "playback/platform.h"
#include "playback/sound_device.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace sound_support {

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
    bool refuse = false;
    bool stalled = false;
    bool lost = false;
};

inline Log& TheLog() {
    static Log log;
    return log;
}

// The system's device, as the product opens it.
inline const SoundDeviceApi* SystemDevice() {
    static const SoundDeviceApi* const system = g_soundDevice;
    return system;
}

namespace detail {

inline double Seconds() {
    LARGE_INTEGER now{}, frequency{};
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// --- The stand-in ---

struct StandIn {
    int32_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t blockFrames = 0;
    std::vector<std::vector<int16_t>> buffers;
    std::vector<uint64_t> ends;  // the count past each block while it is held; 0: free
    uint64_t held = 0;           // frames handed over since the last reset
    double played = 0;
    double since = 0;            // the count was last brought up to the clock then
    bool counting = false;
};

inline void Advance(StandIn* d) {
    const double now = Seconds();
    if (d->counting && !TheLog().stalled) d->played += (now - d->since) * d->sampleRate;
    d->since = now;
    if (d->played > static_cast<double>(d->held)) d->played = static_cast<double>(d->held);
    for (uint64_t& end : d->ends)
        if (end != 0 && static_cast<double>(end) <= d->played) end = 0;
}

inline SoundDevice* StandInOpen(int32_t channels, uint32_t sampleRate, uint32_t blockFrames, int32_t blocks) {
    Log& log = TheLog();
    if (log.refuse || channels <= 0 || sampleRate == 0 || blockFrames == 0 || blocks <= 0) return nullptr;
    auto* d = new StandIn();
    d->channels = channels;
    d->sampleRate = sampleRate;
    d->blockFrames = blockFrames;
    d->buffers.assign(static_cast<size_t>(blocks), std::vector<int16_t>(size_t{blockFrames} * channels));
    d->ends.assign(static_cast<size_t>(blocks), 0);
    log.channels = channels;
    log.sampleRate = sampleRate;
    ++log.open;
    log.events.push_back({Event::Open, ClockNow(), log.blocks.size()});
    return reinterpret_cast<SoundDevice*>(d);
}

inline StandIn* Of(SoundDevice* device) { return reinterpret_cast<StandIn*>(device); }

inline int16_t* StandInBuffer(SoundDevice* device, int32_t block) {
    return Of(device)->buffers[static_cast<size_t>(block)].data();
}

inline bool StandInQueue(SoundDevice* device, int32_t block, uint32_t frames) {
    StandIn* d = Of(device);
    if (TheLog().lost) return false;
    Advance(d);
    if (!d->counting) {
        d->counting = true;
        d->since = Seconds();
    }
    Block record;
    record.time = ClockNow();
    record.device = d->held;
    const auto& buffer = d->buffers[static_cast<size_t>(block)];
    record.samples.assign(buffer.begin(), buffer.begin() + static_cast<long>(size_t{frames} * d->channels));
    TheLog().blocks.push_back(std::move(record));
    d->held += frames;
    d->ends[static_cast<size_t>(block)] = d->held;
    return true;
}

inline bool StandInDone(SoundDevice* device, int32_t block) {
    StandIn* d = Of(device);
    Advance(d);
    return d->ends[static_cast<size_t>(block)] == 0;
}

inline bool StandInPlayed(SoundDevice* device, uint64_t* frames) {
    if (TheLog().lost) return false;
    StandIn* d = Of(device);
    Advance(d);
    *frames = static_cast<uint64_t>(d->played);
    return true;
}

inline void StandInReset(SoundDevice* device) {
    StandIn* d = Of(device);
    Advance(d);
    const bool cut = d->played < static_cast<double>(d->held);
    for (uint64_t& end : d->ends) end = 0;
    d->held = 0;
    d->played = 0;
    d->counting = false;
    TheLog().events.push_back({Event::Reset, ClockNow(), TheLog().blocks.size(), cut});
}

inline void StandInClose(SoundDevice* device) {
    if (!device) return;
    StandInReset(device);
    --TheLog().open;
    TheLog().events.push_back({Event::Close, ClockNow(), TheLog().blocks.size()});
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
    record.samples.assign(samples, samples + size_t{frames} * static_cast<size_t>(TheLog().channels));
    if (!system->queue(device, block, frames)) return false;
    TheLog().blocks.push_back(std::move(record));
    return true;
}

inline SoundDevice* RecordingOpen(int32_t channels, uint32_t sampleRate, uint32_t blockFrames, int32_t blocks) {
    SoundDevice* device = SystemDevice()->open(channels, sampleRate, blockFrames, blocks);
    if (!device) return nullptr;
    TheLog().channels = channels;
    TheLog().sampleRate = sampleRate;
    ++TheLog().open;
    TheLog().events.push_back({Event::Open, ClockNow(), TheLog().blocks.size()});
    return device;
}

inline void RecordingReset(SoundDevice* device) {
    SystemDevice()->reset(device);
    TheLog().events.push_back({Event::Reset, ClockNow(), TheLog().blocks.size()});
}

inline void RecordingClose(SoundDevice* device) {
    if (!device) return;
    SystemDevice()->close(device);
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
// with a fresh log; the one before comes back at its end.
class UsingDevice {
public:
    explicit UsingDevice(const SoundDeviceApi* device) : before_(g_soundDevice) {
        SystemDevice();
        TheLog() = Log{};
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
    std::vector<int16_t> out;
    const Log& log = TheLog();
    for (size_t i = first; i < log.blocks.size(); ++i)
        out.insert(out.end(), log.blocks[i].samples.begin(), log.blocks[i].samples.end());
    return out;
}

// The first block handed over after the `n`-th cut (counted from 1): a
// reset while the device still played; or the log's size when there is none.
inline size_t FirstBlockAfterCut(int n) {
    int cuts = 0;
    for (const Event& e : TheLog().events)
        if (e.kind == Event::Reset && e.cut && ++cuts == n) return e.blocks;
    return TheLog().blocks.size();
}

// The cuts in the log.
inline int Cuts() {
    int n = 0;
    for (const Event& e : TheLog().events) n += e.kind == Event::Reset && e.cut;
    return n;
}

}  // namespace sound_support
