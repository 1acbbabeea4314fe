#include "playback/sound_output.h"

#include "playback/platform.h"

#include <algorithm>

SoundOutput::~SoundOutput() { CloseSound(*this); }

namespace {

// Reads the device's count and, right after it, the clock: the two are
// taken together, so that no work between them reads as a lead.
bool Read(SoundOutput& s) {
    uint64_t played = 0;
    if (!s.device || !s.api->played(s.device, &played)) return false;
    ClockRead(s.clock, played, ClockNow());
    return true;
}

// The stall clock starts again: the count moved, or has nothing ahead of it.
void RestartStallClock(SoundOutput& s, uint32_t now) { s.stillSince = now; }

// Forgets what the device held: the next block it is handed plays at count 0.
void Forget(SoundOutput& s) {
    ClearSpans(s.spans);
    s.nextBlock = 0;
    s.feeding = false;
    ClockRestart(s.clock, s.sampleRate);
    RestartStallClock(s, ClockNow());
}

// Resets the device and forgets what it held.
void Reset(SoundOutput& s) {
    s.api->reset(s.device);
    Forget(s);
}

// Queues `frames` of the next block, described by `spans`. False when the
// device went away.
bool Queue(SoundOutput& s, uint32_t frames, const SoundSpan* spans, int32_t count) {
    if (!s.api->queue(s.device, s.nextBlock, frames)) {
        s.lost = true;  // closed by the window thread's next call
        s.feeding = false;
        return false;
    }
    if (!s.clock.started) RestartStallClock(s, ClockNow());
    ClockQueued(s.clock, ClockNow());
    for (int32_t i = 0; i < count; ++i) AddSpan(s.spans, spans[i]);
    s.nextBlock = (s.nextBlock + 1) % kSoundBlocks;
    return true;
}

// Scales `count` samples by part/whole.
void Scale(int16_t* samples, size_t count, uint32_t part, uint32_t whole) {
    for (size_t i = 0; i < count; ++i) {
        const int64_t scaled = int64_t{samples[i]} * part / whole;
        samples[i] = static_cast<int16_t>(scaled);
    }
}

// Cuts the sound: resets the device, which silences everything queued or
// fading, then hands it what was heard, ramped down to silence: from where
// a stream or a grain was heard, at full level; from where a ramp down of
// an earlier cut was, at the level it had got to. Nothing was heard of what
// a device has not started counting (its start-up): that is only dropped.
// A ramp down that is all the device holds is left to end, and what follows
// goes after it. A device that has played everything is reset only where a
// new sound follows (`again`), which then starts at its count 0. The
// device's count at the next frame handed over.
int64_t Cut(SoundOutput& s, const SoundRun* run, bool again) {
    if (!s.device || s.spans.count == 0) return 0;  // nothing handed over since the last reset
    if (s.spans.count == 1 && s.spans.spans[s.spans.first].tail) {
        s.feeding = false;
        return SpansEnd(s.spans);
    }
    const bool counted = Read(s) && s.clock.count > 0;
    const int64_t heard = counted ? ClockHeardNow(s.clock, ClockNow(), SpansEnd(s.spans), s.blockFrames) : -1;
    const SoundSpan* at = heard >= 0 ? SoundingAt(s.spans, heard) : nullptr;
    const SoundSpan sounding = at ? *at : SoundSpan{};
    if (!at && !again && counted) {
        s.feeding = false;  // played out: nothing to silence
        return SpansEnd(s.spans);
    }
    Reset(s);
    if (!at || !run) return 0;
    const int64_t into = heard - sounding.startCount;
    const int64_t from = sounding.SourceAfter(into);
    const uint32_t ramp = std::min(RampFrames(s.sampleRate), s.blockFrames);
    // A ramp down goes on from its level: `left` of its `frames`.
    const uint32_t length = sounding.tail ? sounding.frames : ramp;
    const uint32_t left = sounding.tail ? static_cast<uint32_t>(std::max<int64_t>(0, sounding.frames - into)) : ramp;
    if (left == 0 || from < 0) return 0;
    int16_t* out = s.api->buffer(s.device, s.nextBlock);
    const uint32_t frames = ProduceTail(*run, from, sounding.direction, std::min(left, s.blockFrames), out);
    if (left < length) Scale(out, size_t{frames} * static_cast<size_t>(s.channels), left, length);
    SoundSpan tail;
    tail.frames = frames;
    tail.source = from;
    tail.direction = sounding.direction;
    tail.tail = true;
    if (frames == 0 || !Queue(s, frames, &tail, 1)) return 0;
    return frames;
}

// Hands the device as many blocks as it has room for (lock held). False
// when the device went away.
bool FeedBlocks(SoundOutput& s) {
    if (s.lost) return false;
    while (s.feeding && s.api->done(s.device, s.nextBlock)) {
        SoundSpan spans[kBlockSpans];
        int32_t count = 0;
        const uint32_t frames =
            ProduceBlock(s.stream, s.plan.repeat, s.api->buffer(s.device, s.nextBlock), s.blockFrames, spans, &count);
        if (frames == 0) {
            s.feeding = false;
            break;
        }
        if (!Queue(s, frames, spans, count)) return false;
    }
    return true;
}

// The feeder thread's turn (lock held).
void FeederTurnOf(void* arg) {
    SoundOutput& s = *static_cast<SoundOutput*>(arg);
    if (s.device && s.feeding) FeedBlocks(s);
}

}  // namespace

bool OpenSound(SoundOutput& s, const SoundRun& run) {
    const SoundDeviceApi* api = g_soundDevice;
    if (s.device && !s.lost && s.api == api && s.channels == run.channels && s.sampleRate == run.sampleRate)
        return true;
    CloseSound(s);
    if (!api || run.channels <= 0 || run.sampleRate == 0) return false;
    if (api == s.refusedApi && run.channels == s.refusedChannels && run.sampleRate == s.refusedRate) return false;
    const uint32_t blockFrames = run.sampleRate * kSoundBlockMs / 1000;
    s.device = api->open(run.channels, run.sampleRate, blockFrames > 0 ? blockFrames : 1, kSoundBlocks);
    if (!s.device) {
        s.refusedApi = api;
        s.refusedChannels = run.channels;
        s.refusedRate = run.sampleRate;
        return false;
    }
    s.refusedApi = nullptr;
    s.api = api;
    s.channels = run.channels;
    s.sampleRate = run.sampleRate;
    s.blockFrames = blockFrames > 0 ? blockFrames : 1;
    OpenTimeStretch(s.stretch, run.channels, run.sampleRate);  // half and double speed play silent without it
    Forget(s);
    s.lost = false;
    s.feeder = StartFeeder(FeederTurnOf, &s);  // none: the window thread's feeds are all there is
    return true;
}

void CloseSound(SoundOutput& s) {
    StopFeeder(s.feeder);  // first: it must not touch the device as it goes
    s.feeder = nullptr;
    if (s.device) s.api->close(s.device);
    CloseTimeStretch(s.stretch);
    s.device = nullptr;
    s.api = nullptr;
    s.channels = 0;
    s.sampleRate = 0;
    s.feeding = false;
    s.lost = false;
    ClearSpans(s.spans);
}

namespace {

// A device that went away, in a call of the window thread's or in a feeder
// turn, is closed here, with the lock let go (the feeder cannot stop itself).
bool CloseIfLost(SoundOutput& s) {
    if (!s.lost) return false;
    CloseSound(s);
    return true;
}

}  // namespace

bool FeedSound(SoundOutput& s, Repeat repeat) {
    // Only the window thread writes the plan: read here without the lock.
    PassPlan plan = s.plan;
    plan.repeat = repeat;
    return SteerSound(s, plan);
}

bool SteerSound(SoundOutput& s, const PassPlan& plan) {
    {
        const FeederLock lock(s.feeder);
        if (!s.device) return false;
        s.plan = plan;
        FeedBlocks(s);
    }
    return !CloseIfLost(s);
}

bool StartSound(SoundOutput& s, const SoundRun& run, int64_t from, FrameSpan range, int32_t direction,
                double speed, Repeat repeat) {
    if (!OpenSound(s, run)) return false;
    {
        const FeederLock lock(s.feeder);
        const int64_t at = Cut(s, &run, true);
        if (!StartStream(s.stream, run, from, range, direction, speed, &s.stretch, at)) {
            s.feeding = false;
            return false;
        }
        // The passes to come, read by the stream at each block, as the
        // playback steers them from here on.
        s.plan = PassPlan{range, repeat};
        s.stream.plan = &s.plan;
        s.feeding = true;
        s.retried = false;
        FeedBlocks(s);
    }
    return !CloseIfLost(s);
}

void SilenceSound(SoundOutput& s, const SoundRun* run) {
    if (!s.device) return;
    {
        const FeederLock lock(s.feeder);
        Cut(s, run, false);
        s.feeding = false;  // a tail goes to the device at once: nothing follows it
    }
    CloseIfLost(s);
}

bool PlayGrain(SoundOutput& s, const SoundRun& run, uint32_t frame) {
    if (frame >= run.frames || !OpenSound(s, run)) return false;
    {
        const FeederLock lock(s.feeder);
        const int64_t at = Cut(s, &run, true);
        // No more than the blocks left beside the ramp down can hold: at a
        // very low frame rate a frame's sound is longer than the ring.
        const uint32_t most = s.blockFrames * (kSoundBlocks - 1);
        StartGrain(s.stream, run, frame, most, at);
        s.plan.repeat = Repeat::Off;
        s.feeding = !s.stream.ended;
        FeedBlocks(s);
    }
    return !CloseIfLost(s);
}

namespace {

// A device whose count stood still is reset and fed again from where it was
// heard, in the same pass (a hiccup of a driver or a wireless link need not
// silence the rest of the run). False when nothing follows there.
bool StartAgain(SoundOutput& s, uint32_t now) {
    SoundPlace heard;
    if (!s.feeding || !SourceAt(s.spans, ClockHeardNow(s.clock, now, SpansEnd(s.spans), s.blockFrames), &heard))
        return false;
    const SoundStream was = s.stream;  // StartStream starts the stream afresh
    Reset(s);
    if (!StartStream(s.stream, was.run, heard.source, was.range, heard.direction, was.speed, was.stretch, 0))
        return false;
    s.stream.pass = heard.pass;
    s.stream.plan = was.plan;
    s.feeding = true;
    s.retried = true;
    return FeedBlocks(s);
}

// SoundPlaceNow with the lock held; false where the device is to be closed.
bool PlaceNow(SoundOutput& s, uint32_t now, SoundPlace* place, SoundClock* clock) {
    const uint32_t movesBefore = s.clock.moves;
    if (s.lost || !Read(s)) return false;
    const int64_t count = static_cast<int64_t>(s.clock.count);
    const int64_t queuedEnd = SpansEnd(s.spans);
    const int64_t lead = ClockLead(s.clock);
    // Within a block of the end it has played out (a count in steps may
    // stop short of it): its count stands because it has nothing more.
    const bool ahead = queuedEnd - count > static_cast<int64_t>(s.blockFrames) + lead;
    if (s.clock.moves != movesBefore || !ahead) {
        RestartStallClock(s, now);
    } else if (now - s.stillSince >= (s.clock.moves == 0 && !s.retried ? kSoundStartUpMs : kSoundStallMs)) {
        if (s.retried || !StartAgain(s, now)) return false;  // stalled: it may never give its blocks back
    }
    const int64_t at = ClockHeard(s.clock, now, queuedEnd, s.blockFrames);
    DropPlayedSpans(s.spans, at);
    *clock = SoundClock::Unknown;
    if (!SourceAt(s.spans, at, place)) return true;
    place->over = !s.feeding && at >= queuedEnd;
    *clock = SoundClock::Playing;
    return true;
}

}  // namespace

SoundClock SoundPlaceNow(SoundOutput& s, uint32_t now, SoundPlace* place) {
    SoundClock clock = SoundClock::Failed;
    bool placed = false;
    {
        const FeederLock lock(s.feeder);
        placed = s.device && PlaceNow(s, now, place, &clock);
    }
    if (placed) return clock;
    CloseSound(s);
    return SoundClock::Failed;
}
