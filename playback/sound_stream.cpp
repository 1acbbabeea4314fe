#include "playback/sound_stream.h"

#include "playback/wave_format.h"

#include <algorithm>
#include <cstring>

namespace {

// A step smaller than this (about -30 dB of full scale) is heard as no click.
constexpr int32_t kJoinStep = 1024;

int16_t Scaled(int16_t sample, int64_t numerator, int64_t denominator) {
    return static_cast<int16_t>(static_cast<int64_t>(sample) * numerator / denominator);
}

bool Silent(const int16_t* frame, int32_t channels) {
    for (int32_t c = 0; c < channels; ++c)
        if (frame[c] > kJoinStep || frame[c] < -kJoinStep) return false;
    return true;
}

bool Stretched(const SoundStream& s) { return s.speed != 1.0; }

// The run sample a traversal playing `frame` first plays: a frame's first
// going forward, its last going backward.
int64_t FirstSampleOf(const SoundStream& s, int32_t frame, int32_t direction) {
    const uint32_t f = static_cast<uint32_t>(frame);
    return direction > 0 ? s.run.FrameStart(f) : s.run.FrameStart(f + 1) - 1;
}

// The run sample just past the traversal's last, in its direction.
int64_t Bound(const SoundStream& s) {
    const uint32_t end = static_cast<uint32_t>(s.endFrame);
    if (s.direction > 0) {
        const int64_t past = s.run.FrameStart(end + 1);
        return s.stop >= 0 && s.stop < past ? s.stop : past;
    }
    return s.run.FrameStart(end) - 1;
}

// Run samples the traversal has left, from `next` to its end.
int64_t Left(const SoundStream& s) {
    const int64_t left = s.direction > 0 ? Bound(s) - s.next : s.next - Bound(s);
    return left > 0 ? left : 0;
}

// Output frames the traversal has left: its samples over the speed.
int64_t LeftOut(const SoundStream& s) {
    return Stretched(s) ? static_cast<int64_t>(static_cast<double>(Left(s)) / s.speed) : Left(s);
}

// `count` run samples from `from` on, going `direction`, a frame's samples at
// a time (a frame's slot may hold more than its own).
void CopyRun(const SoundRun& run, int64_t from, int32_t direction, uint32_t count, int16_t* out) {
    const size_t channels = static_cast<size_t>(run.channels);
    while (count > 0) {
        const uint32_t frame = run.FrameOf(from);
        const int64_t inFrame = direction > 0 ? run.FrameStart(frame + 1) - from : from - run.FrameStart(frame) + 1;
        const uint32_t n = inFrame < count ? static_cast<uint32_t>(inFrame) : count;
        const int16_t* at = run.At(from);
        if (direction > 0) {
            std::memcpy(out, at, n * channels * sizeof(int16_t));
        } else {
            for (uint32_t j = 0; j < n; ++j) std::memcpy(out + j * channels, at - j * channels, channels * sizeof(int16_t));
        }
        out += n * channels;
        from += direction > 0 ? int64_t{n} : -int64_t{n};
        count -= n;
    }
}

// The run sample that input frame `at` of the traversal stands for (-1:
// none). Within the traversal, origin + direction x at; beyond either end
// its own samples mirrored back, as often as it takes: the stretch's windows
// reach about 40 ms past the nominal place, and neither the sound outside
// the range nor the other side of a seam (which need not meet this one) is
// the pass's. A mirror keeps the level with no step; the seam itself is
// joined by the cross-fade into the next traversal.
int64_t StretchSource(const SoundStream& s, int64_t at) {
    const int64_t length = s.direction > 0 ? Bound(s) - s.origin : s.origin - Bound(s);
    if (length <= 0) return -1;
    const int64_t period = 2 * length;
    int64_t m = at % period;
    if (m < 0) m += period;
    return s.origin + s.direction * (m < length ? m : period - 1 - m);
}

// What the stretch reads: input frame `at` of this traversal, as StretchSource places it.
void ReadStretchInput(void* context, int64_t at, uint32_t frames, int16_t* out) {
    const SoundStream& s = *static_cast<const SoundStream*>(context);
    const size_t channels = static_cast<size_t>(s.run.channels);
    for (uint32_t i = 0; i < frames; ++i) {
        const int64_t sample = StretchSource(s, at + i);
        int16_t* to = out + i * channels;
        if (sample >= 0 && sample < s.run.Length())
            std::memcpy(to, s.run.At(sample), channels * sizeof(int16_t));
        else
            std::memset(to, 0, channels * sizeof(int16_t));
    }
}

// The plan, where there is one: its range (clamped to the run) and its repeat mode.
void ReadPlan(SoundStream& s, Repeat* repeat) {
    if (s.plan) {
        const FrameSpan range{s.plan->range.first < 0 ? 0 : s.plan->range.first,
                              s.plan->range.last > s.runFrames.last ? s.runFrames.last : s.plan->range.last};
        if (range.Length() > 0) s.range = range;
        *repeat = s.plan->repeat;
    }
}

// The traversal that follows the current one, as `repeat` says; false when
// the stream ends there.
bool Following(const SoundStream& s, Repeat repeat, int32_t* from, int32_t* direction) {
    if (s.fadeAtEnd) return false;
    return NextTraversal(s.range, repeat, s.endFrame, s.direction, from, direction);
}

// The run sample the traversal plays last.
int64_t LastSample(const SoundStream& s) { return s.direction > 0 ? Bound(s) - 1 : Bound(s) + 1; }

// Whether the traversal's last frames need a ramp down: into silence when
// nothing follows, else into the next traversal's first sample when the two
// do not meet (the time-stretch cross-fades that join itself).
bool FadesBeforeEnd(const SoundStream& s, Repeat repeat) {
    int32_t from = 0, direction = 1;
    const int16_t* last = s.run.At(LastSample(s));
    if (!Following(s, repeat, &from, &direction)) return s.fadeAtEnd || !Silent(last, s.run.channels);
    if (Stretched(s)) return false;
    return !Joins(last, s.run.At(FirstSampleOf(s, from, direction)), s.run.channels);
}

void StartTraversal(SoundStream& s, int32_t frame, int32_t direction, int64_t from) {
    s.direction = direction;
    s.stop = -1;
    s.endFrame = TraversalEnd(s.runFrames, s.range, frame, direction);
    s.next = from;
    if (Stretched(s)) s.origin = from;
}

}  // namespace

uint32_t SoundRun::FrameOf(int64_t sample) const {
    if (sample <= 0 || frames == 0) return 0;
    if (!starts) {
        const int64_t frame = frameSamples > 0 ? sample / frameSamples : 0;
        return frame < frames ? static_cast<uint32_t>(frame) : frames - 1;
    }
    // The last frame that begins at or before it (an empty frame is passed over).
    const uint32_t* past = std::upper_bound(starts, starts + frames, static_cast<uint32_t>(sample));
    return static_cast<uint32_t>(past - starts) - 1;
}

const int16_t* SoundRun::At(int64_t sample) const {
    if (!starts) return samples + sample * channels;
    const uint32_t frame = FrameOf(sample);
    const int64_t inSlot = int64_t{frame} * frameSamples + (sample - starts[frame]);
    return samples + inSlot * channels;
}

int64_t SoundSpan::SourceAfter(int64_t into) const {
    if (into <= 0) return source;
    const int64_t moved = speed == 1.0 ? into : static_cast<int64_t>(static_cast<double>(into) * speed);
    return source + direction * moved;
}

bool SoundRunOf(const PreviewCache& cache, SoundRun* run) {
    const AudioMemory* audio = cache.audio;
    if (!audio || audio->channels <= 0 || audio->frameSize <= 0 || audio->frameSize % audio->channels != 0) return false;
    const uint32_t loaded = cache.loadedCount.load();
    const uint32_t frames = loaded < audio->capacity ? loaded : audio->capacity;
    const short* first = audio->FrameAt(0);
    if (frames == 0 || !first) return false;
    WaveFormat format{};
    if (!ComputeWaveFormat(audio->channels, audio->frameSize, cache.frameRate, frames, &format)) return false;
    run->samples = first;
    run->channels = audio->channels;
    run->frameSamples = static_cast<uint32_t>(audio->frameSize / audio->channels);
    run->frames = frames;
    run->starts = audio->frameStarts && audio->frameStartsHeld > frames ? audio->frameStarts : nullptr;
    // The project's rate, from what its frames hold over their time.
    run->sampleRate = RunSampleRate(run->Length(), frames, cache.frameRate);
    if (run->sampleRate == 0) return false;
    return true;
}

uint32_t RampFrames(uint32_t sampleRate) {
    const uint32_t frames = sampleRate / 333;
    return frames > 0 ? frames : 1;
}

bool Joins(const int16_t* a, const int16_t* b, int32_t channels) {
    for (int32_t c = 0; c < channels; ++c) {
        const int32_t step = int32_t{a[c]} - int32_t{b[c]};
        if (step > kJoinStep || step < -kJoinStep) return false;
    }
    return true;
}

bool StartStream(SoundStream& s, const SoundRun& run, int64_t from, FrameSpan range, int32_t direction, double speed,
                 TimeStretch* stretch, int64_t device) {
    s = SoundStream{};
    s.run = run;
    s.nextCount = device;
    s.ended = true;
    if (run.frames == 0 || run.frameSamples == 0) return false;
    s.runFrames = FrameSpan{0, static_cast<int32_t>(run.frames - 1)};
    s.range = FrameSpan{range.first < 0 ? 0 : range.first, range.last > s.runFrames.last ? s.runFrames.last : range.last};
    if (s.range.Length() <= 0 || from < 0 || from >= run.Length()) return false;
    s.speed = speed;
    if (Stretched(s)) {
        if (!stretch || !stretch->memory || (speed != 0.5 && speed != 2.0)) return false;
        s.stretch = stretch;
    }
    const int32_t frame = static_cast<int32_t>(run.FrameOf(from));
    StartTraversal(s, frame, direction >= 0 ? 1 : -1, from);
    if (Left(s) == 0) return false;
    if (s.stretch) StartTimeStretch(*s.stretch, speed, 0);
    // A ramp no longer than half the range, so that a short range still plays.
    const int64_t half =
        (run.FrameStart(static_cast<uint32_t>(s.range.last) + 1) - run.FrameStart(static_cast<uint32_t>(s.range.first))) / 2;
    const uint32_t ramp = RampFrames(run.sampleRate);
    s.ramp = half < ramp ? static_cast<uint32_t>(half > 0 ? half : 1) : ramp;
    s.rampUpLeft = Silent(run.At(from), run.channels) ? 0 : s.ramp;
    s.ended = false;
    return true;
}

void StartGrain(SoundStream& s, const SoundRun& run, uint32_t frame, uint32_t most, int64_t device) {
    const int32_t f = static_cast<int32_t>(frame);
    if (frame >= run.frames || !StartStream(s, run, run.FrameStart(frame), FrameSpan{f, f}, 1, 1.0, nullptr, device))
        return;
    s.picture = false;
    s.fadeAtEnd = true;
    s.rampUpLeft = s.ramp;
    // No more of the frame than the room given: its end comes sooner.
    if (Left(s) > most) s.stop = s.next + most;
}

uint32_t ProduceStream(SoundStream& s, Repeat repeat, int16_t* out, uint32_t frames, SoundSpan* span) {
    if (s.ended || frames == 0) return 0;
    ReadPlan(s, &repeat);
    if (LeftOut(s) == 0) {
        int32_t from = 0, direction = 1;
        const int64_t last = LastSample(s);
        if (!Following(s, repeat, &from, &direction)) {
            s.ended = true;
            return 0;
        }
        // The next traversal: a ramp up where it does not meet the last.
        const int64_t first = FirstSampleOf(s, from, direction);
        StartTraversal(s, from, direction, first);
        ++s.pass;
        if (s.stretch) {
            SteerTimeStretch(*s.stretch, s.speed, 0);  // cross-faded into the last window
            s.rampUpLeft = 0;
        } else {
            s.rampUpLeft = Joins(s.run.At(last), s.run.At(first), s.run.channels) ? 0 : s.ramp;
        }
        if (LeftOut(s) == 0) {  // nothing at this speed: the stream ends rather than spin
            s.ended = true;
            return 0;
        }
    }
    const int64_t leftOut = LeftOut(s);
    const uint32_t count = leftOut < frames ? static_cast<uint32_t>(leftOut) : frames;
    const int32_t channels = s.run.channels;
    const int64_t source = s.next;
    if (s.stretch) {
        RunTimeStretch(*s.stretch, ReadStretchInput, &s, out, count);
        const int64_t moved = static_cast<int64_t>(TimeStretchInputPosition(*s.stretch));
        const int64_t left = Left(s);
        s.next = s.origin + s.direction * moved;
        // The nominal place never passes the traversal's end.
        if ((s.direction > 0 ? s.next - source : source - s.next) > left) s.next = Bound(s);
    } else {
        CopyRun(s.run, s.next, s.direction, count, out);
        s.next += s.direction > 0 ? int64_t{count} : -int64_t{count};
    }

    // Up from silence, or from the other side of a seam or a turn.
    const uint32_t rampIn = s.rampUpLeft < count ? s.rampUpLeft : count;
    for (uint32_t j = 0; j < rampIn; ++j) {
        const int64_t step = s.ramp - s.rampUpLeft + j;  // 0 .. ramp - 1
        for (int32_t c = 0; c < channels; ++c) out[j * channels + c] = Scaled(out[j * channels + c], step, s.ramp);
    }
    s.rampUpLeft -= rampIn;
    // Down toward the end, which what follows does not continue.
    if (leftOut <= int64_t{count} + s.ramp && FadesBeforeEnd(s, repeat)) {
        for (uint32_t j = 0; j < count; ++j) {
            const int64_t toEnd = leftOut - j;  // this frame and those after it
            if (toEnd > s.ramp) continue;
            for (int32_t c = 0; c < channels; ++c)
                out[j * channels + c] = Scaled(out[j * channels + c], toEnd - 1, s.ramp);
        }
    }

    span->startCount = s.nextCount;
    span->frames = count;
    span->source = source;
    span->direction = s.direction;
    span->speed = s.speed;
    span->pass = s.pass;
    span->picture = s.picture;
    span->tail = false;
    s.nextCount += count;
    return count;
}

uint32_t ProduceBlock(SoundStream& s, Repeat repeat, int16_t* out, uint32_t frames, SoundSpan* spans,
                      int32_t* count) {
    uint32_t made = 0;
    *count = 0;
    while (made < frames && *count < kBlockSpans) {
        const size_t at = size_t{made} * static_cast<size_t>(s.run.channels);
        const uint32_t n = ProduceStream(s, repeat, out + at, frames - made, &spans[*count]);
        if (n == 0) break;
        ++*count;
        made += n;
    }
    return made;
}

uint32_t ProduceTail(const SoundRun& run, int64_t from, int32_t direction, uint32_t frames, int16_t* out) {
    if (from < 0 || from >= run.Length() || frames == 0) return 0;
    const int64_t left = direction >= 0 ? run.Length() - from : from + 1;
    const uint32_t count = left < frames ? static_cast<uint32_t>(left) : frames;
    const int32_t channels = run.channels;
    for (uint32_t j = 0; j < count; ++j) {
        const int16_t* sample = run.At(direction >= 0 ? from + j : from - j);
        for (int32_t c = 0; c < channels; ++c) out[j * channels + c] = Scaled(sample[c], count - 1 - j, frames);
    }
    return count;
}

void ClearSpans(SpanHistory& h) {
    h.first = 0;
    h.count = 0;
}

void AddSpan(SpanHistory& h, const SoundSpan& span) {
    if (h.count == kSpanHistory) {
        h.first = (h.first + 1) % kSpanHistory;
        --h.count;
    }
    h.spans[(h.first + h.count) % kSpanHistory] = span;
    ++h.count;
}

namespace {

const SoundSpan& Nth(const SpanHistory& h, int32_t i) { return h.spans[(h.first + i) % kSpanHistory]; }

int64_t End(const SoundSpan& s) { return s.startCount + s.frames; }

}  // namespace

void DropPlayedSpans(SpanHistory& h, int64_t played) {
    while (h.count > 1 && End(Nth(h, 0)) <= played) {
        h.first = (h.first + 1) % kSpanHistory;
        --h.count;
    }
}

int64_t SpansEnd(const SpanHistory& h) { return h.count > 0 ? End(Nth(h, h.count - 1)) : 0; }

bool SourceAt(const SpanHistory& h, int64_t played, SoundPlace* place) {
    // The first span the picture follows that has not ended yet; past them
    // all, the end of the last one.
    const SoundSpan* last = nullptr;
    for (int32_t i = 0; i < h.count; ++i) {
        const SoundSpan& s = Nth(h, i);
        if (!s.picture) continue;
        last = &s;
        if (played >= End(s)) continue;
        place->source = s.SourceAfter(played - s.startCount);
        place->pass = s.pass;
        place->direction = s.direction;
        return true;
    }
    if (!last) return false;
    place->source = last->SourceAfter(last->frames);
    place->pass = last->pass;
    place->direction = last->direction;
    return true;
}

const SoundSpan* SoundingAt(const SpanHistory& h, int64_t played) {
    for (int32_t i = 0; i < h.count; ++i) {
        const SoundSpan& s = Nth(h, i);
        if (played < End(s)) return &s;
    }
    return nullptr;
}
