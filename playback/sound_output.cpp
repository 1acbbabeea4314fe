#include "playback/sound_output.h"

#include "playback/platform.h"

#include <algorithm>

SoundOutput::~SoundOutput() { CloseSound(*this); }

namespace {

bool Played(SoundOutput& s, uint64_t* played) { return s.device && s.api->played(s.device, played); }

// The device's count has moved, or nothing waits to be played: the stall
// clock starts again.
void Moved(SoundOutput& s, uint64_t played, uint32_t now) {
    s.played = played;
    s.movedAt = now;
}

// Forgets what the device held: the next block it is handed plays at count 0.
void Forget(SoundOutput& s) {
    ClearSpans(s.spans);
    s.nextBlock = 0;
    s.feeding = false;
    s.counting = false;
    s.lead = 0;
    s.draining = false;
    s.heard = 0;
    Moved(s, 0, ClockNow());
}

// Resets the device and forgets what it held.
void Reset(SoundOutput& s) {
    s.api->reset(s.device);
    Forget(s);
}

// Queues `frames` of the next block, described by `spans`. False when the
// device went away.
bool Queue(SoundOutput& s, uint32_t frames, const SoundSpan* spans, int32_t count) {
    if (!s.api->queue(s.device, s.nextBlock, frames)) return false;
    if (!s.counting) {
        s.counting = true;
        s.firstQueuedAt = ClockNow();
    }
    for (int32_t i = 0; i < count; ++i) AddSpan(s.spans, spans[i]);
    s.nextBlock = (s.nextBlock + 1) % kSoundBlocks;
    return true;
}

// The count read at `now` less the lead the device's count keeps: the lead
// is what it ran ahead of the time since the first block, early on.
int64_t Heard(SoundOutput& s, uint64_t played, uint32_t now) {
    const int64_t count = static_cast<int64_t>(played);
    if (s.counting && now - s.firstQueuedAt <= kSoundLeadWindowMs) {
        const int64_t possible = int64_t{now - s.firstQueuedAt} * s.sampleRate / 1000;
        if (count - possible > s.lead) s.lead = count - possible;
    }
    return count > s.lead ? count - s.lead : 0;
}

// Where a lead playing out by the clock has got to: from the last reading
// before the device had taken everything, on by the clock, no further than
// the count.
int64_t Drained(const SoundOutput& s, uint64_t played, uint32_t now) {
    return std::min(static_cast<int64_t>(played), s.heard + int64_t{now - s.heardAt} * s.sampleRate / 1000);
}

// Cuts the sound: resets the device, then hands it what it was playing,
// ramped down to silence. A ramp down already playing is left to end. Where
// a new sound follows (`again`), a device that has played everything starts
// afresh (its reset is silent), so that nothing it played before is taken
// for the new sound's place. The device's count at the next frame handed over.
int64_t Cut(SoundOutput& s, const SoundRun* run, bool again) {
    if (!s.device) return 0;
    if (s.spans.count == 0) return 0;  // nothing handed over since the last reset
    uint64_t played = 0;
    const uint32_t now = ClockNow();
    int64_t heard = Played(s, &played) ? Heard(s, played, now) : -1;
    // A lead playing out by the clock (SoundPlaceNow): where the player's
    // clock has it, so that what the player took for played out is not cut.
    if (heard >= 0 && s.draining)
        heard = Drained(s, played, now);
    const SoundSpan* sounding = heard >= 0 ? SoundingAt(s.spans, heard) : nullptr;
    if (!sounding && again) {
        Reset(s);
        return 0;
    }
    if (!sounding || sounding->tail) {
        // Played out, or ramping down already: nothing to cut.
        s.feeding = false;
        return SpansEnd(s.spans);
    }
    const int64_t from = run ? sounding->SourceAfter(heard - sounding->startCount) : -1;
    const int32_t direction = sounding->direction;
    Reset(s);
    if (from < 0) return 0;
    const uint32_t ramp = RampFrames(s.sampleRate);
    const uint32_t frames = ProduceTail(*run, from, direction, ramp < s.blockFrames ? ramp : s.blockFrames,
                                        s.api->buffer(s.device, s.nextBlock));
    SoundSpan tail;
    tail.frames = frames;
    tail.source = from;
    tail.direction = direction;
    tail.tail = true;
    if (frames == 0 || !Queue(s, frames, &tail, 1)) return 0;
    return frames;
}

}  // namespace

bool OpenSound(SoundOutput& s, const SoundRun& run) {
    const SoundDeviceApi* api = g_soundDevice;
    if (s.device && s.api == api && s.channels == run.channels && s.sampleRate == run.sampleRate) return true;
    CloseSound(s);
    if (!api || run.channels <= 0 || run.sampleRate == 0) return false;
    const uint32_t blockFrames = run.sampleRate * kSoundBlockMs / 1000;
    s.device = api->open(run.channels, run.sampleRate, blockFrames > 0 ? blockFrames : 1, kSoundBlocks);
    if (!s.device) return false;
    s.api = api;
    s.channels = run.channels;
    s.sampleRate = run.sampleRate;
    s.blockFrames = blockFrames > 0 ? blockFrames : 1;
    OpenTimeStretch(s.stretch, run.channels, run.sampleRate);  // half and double speed play silent without it
    Forget(s);
    return true;
}

void CloseSound(SoundOutput& s) {
    if (s.device) s.api->close(s.device);
    CloseTimeStretch(s.stretch);
    s.device = nullptr;
    s.api = nullptr;
    s.channels = 0;
    s.sampleRate = 0;
    s.feeding = false;
    ClearSpans(s.spans);
}

bool FeedSound(SoundOutput& s, Repeat repeat) {
    if (!s.device) return false;
    while (s.feeding && s.api->done(s.device, s.nextBlock)) {
        SoundSpan spans[kBlockSpans];
        int32_t count = 0;
        const uint32_t frames =
            ProduceBlock(s.stream, repeat, s.api->buffer(s.device, s.nextBlock), s.blockFrames, spans, &count);
        if (frames == 0) {
            s.feeding = false;
            break;
        }
        if (!Queue(s, frames, spans, count)) {
            CloseSound(s);
            return false;
        }
    }
    return true;
}

bool StartSound(SoundOutput& s, const SoundRun& run, int64_t from, FrameSpan range, int32_t direction,
                double speed, Repeat repeat) {
    if (!OpenSound(s, run)) return false;
    const int64_t at = Cut(s, &run, true);
    if (!StartStream(s.stream, run, from, range, direction, speed, &s.stretch, at)) {
        s.feeding = false;
        return false;
    }
    s.feeding = true;
    return FeedSound(s, repeat);
}

void SilenceSound(SoundOutput& s, const SoundRun* run) {
    if (!s.device) return;
    Cut(s, run, false);
}

bool PlayGrain(SoundOutput& s, const SoundRun& run, uint32_t frame) {
    if (frame >= run.frames || !OpenSound(s, run)) return false;
    const int64_t at = Cut(s, &run, true);
    // No more than the blocks left beside the ramp down can hold: at a very
    // low frame rate a frame's sound is longer than the ring.
    const uint32_t most = s.blockFrames * (kSoundBlocks - 1);
    StartGrain(s.stream, run, frame, most, at);
    s.feeding = !s.stream.ended;
    return FeedSound(s, Repeat::Off);
}

SoundClock SoundPlaceNow(SoundOutput& s, uint32_t now, SoundPlace* place) {
    uint64_t played = 0;
    if (!Played(s, &played)) {
        CloseSound(s);
        return SoundClock::Failed;
    }
    const int64_t queuedEnd = SpansEnd(s.spans);
    if (played != s.played || static_cast<int64_t>(played) >= queuedEnd) {
        Moved(s, played, now);
    } else if (now - s.movedAt >= kSoundStallMs) {
        CloseSound(s);  // stalled: it may never give its blocks back
        return SoundClock::Failed;
    }
    // Between its moves the count goes on by the clock, no further than a
    // block and what it holds: some devices count in steps (Wine's, 10 ms).
    const int64_t since = std::min<int64_t>(now - s.movedAt, kSoundBlockMs);
    const int64_t between = std::min(static_cast<int64_t>(played) + since * s.sampleRate / 1000, queuedEnd);
    int64_t at = Heard(s, static_cast<uint64_t>(std::max(between, static_cast<int64_t>(played))), now);
    // A device whose count keeps a lead and has taken all it was given plays
    // the lead out by the clock: the count stands, what is heard goes on.
    if (s.lead > 0 && static_cast<int64_t>(played) >= queuedEnd) {
        // From the last reading before it had taken it all.
        s.draining = true;
        at = Drained(s, played, now);
    } else {
        // Never back within a sound: the clock's guess between two steps of
        // the count may run past the next step, and a lead taken off later
        // lowers the count; the picture would step back a frame.
        at = std::max(at, s.heard);
        s.draining = false;
        s.heard = at;
        s.heardAt = now;
    }
    DropPlayedSpans(s.spans, at);
    if (!SourceAt(s.spans, at, place)) return SoundClock::Unknown;
    place->over = !s.feeding && at >= queuedEnd;
    return SoundClock::Playing;
}
