#include "playback/sound_stream.h"

#include "playback/wave_format.h"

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

// The ramp of a stream over [lo, hi): at most half of it, so that a short
// stretch still plays.
uint32_t RampWithin(uint32_t ramp, int64_t lo, int64_t hi) {
    const int64_t half = (hi - lo) / 2;
    return half < ramp ? static_cast<uint32_t>(half < 0 ? 0 : half) : ramp;
}

// Whether the stretch's last frame, followed by what comes after it, needs a
// ramp down: into its own start again when it loops, else into silence.
bool FadesBeforeEnd(const SoundStream& s, bool loop) {
    if (s.fadeAtEnd) return true;
    const int16_t* last = s.run.At(s.hi - 1);
    return loop ? !Joins(last, s.run.At(s.lo), s.run.channels) : !Silent(last, s.run.channels);
}

}  // namespace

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
    run->sampleRate = format.sampleRate;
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

void StartStream(SoundStream& s, const SoundRun& run, int64_t from, int64_t lo, int64_t hi, int64_t device) {
    s = SoundStream{};
    s.run = run;
    s.lo = lo < 0 ? 0 : lo;
    s.hi = hi > run.Length() ? run.Length() : hi;
    s.next = from < s.lo ? s.lo : from;
    s.ended = s.next >= s.hi;
    s.ramp = RampWithin(RampFrames(run.sampleRate), s.lo, s.hi);
    s.fadeIn = !s.ended && !Silent(run.At(s.next), run.channels) ? s.ramp : 0;
    s.device = device;
}

void StartGrain(SoundStream& s, const SoundRun& run, uint32_t frame, uint32_t most, int64_t device) {
    const int64_t lo = int64_t{frame} * run.frameSamples;
    const int64_t length = run.frameSamples < most ? run.frameSamples : most;
    StartStream(s, run, lo, lo, lo + length, device);
    s.picture = false;
    s.fadeAtEnd = true;
    s.fadeIn = s.ended ? 0 : s.ramp;
}

uint32_t ProduceStream(SoundStream& s, bool loop, int16_t* out, uint32_t frames, SoundSpan* span) {
    if (s.ended || frames == 0) return 0;
    if (s.next >= s.hi) {
        if (!loop || s.fadeAtEnd) {
            s.ended = true;
            return 0;
        }
        // A new pass: ramp up where the seam's two ends do not meet.
        s.fadeIn = Joins(s.run.At(s.hi - 1), s.run.At(s.lo), s.run.channels) ? 0 : s.ramp;
        s.next = s.lo;
        ++s.pass;
    }
    const int64_t left = s.hi - s.next;
    const uint32_t count = left < frames ? static_cast<uint32_t>(left) : frames;
    const int32_t channels = s.run.channels;
    std::memcpy(out, s.run.At(s.next), static_cast<size_t>(count) * static_cast<size_t>(channels) * sizeof(int16_t));

    // Up from silence, or from the other end of a seam.
    const uint32_t rampIn = s.fadeIn < count ? s.fadeIn : count;
    for (uint32_t j = 0; j < rampIn; ++j) {
        const int64_t step = s.ramp - s.fadeIn + j;  // 0 .. ramp - 1
        for (int32_t c = 0; c < channels; ++c) out[j * channels + c] = Scaled(out[j * channels + c], step, s.ramp);
    }
    s.fadeIn -= rampIn;
    // Down toward the end, which the next frame does not continue.
    const int64_t fadeFrom = s.hi - s.ramp;
    if (s.ramp > 0 && s.next + count > fadeFrom && FadesBeforeEnd(s, loop)) {
        for (uint32_t j = 0; j < count; ++j) {
            const int64_t at = s.next + j;
            if (at < fadeFrom) continue;
            const int64_t step = s.hi - 1 - at;  // ramp - 1 .. 0
            for (int32_t c = 0; c < channels; ++c) out[j * channels + c] = Scaled(out[j * channels + c], step, s.ramp);
        }
    }

    span->device = s.device;
    span->frames = count;
    span->source = s.next;
    span->pass = s.pass;
    span->picture = s.picture;
    s.next += count;
    s.device += count;
    return count;
}

uint32_t ProduceTail(const SoundRun& run, int64_t from, uint32_t frames, int16_t* out) {
    if (from < 0 || from >= run.Length() || frames == 0) return 0;
    const int64_t left = run.Length() - from;
    const uint32_t count = left < frames ? static_cast<uint32_t>(left) : frames;
    const int32_t channels = run.channels;
    std::memcpy(out, run.At(from), static_cast<size_t>(count) * static_cast<size_t>(channels) * sizeof(int16_t));
    for (uint32_t j = 0; j < count; ++j)
        for (int32_t c = 0; c < channels; ++c)
            out[j * channels + c] = Scaled(out[j * channels + c], count - 1 - j, frames);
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

int64_t End(const SoundSpan& s) { return s.device + s.frames; }

}  // namespace

void DropPlayedSpans(SpanHistory& h, int64_t played) {
    while (h.count > 1 && End(Nth(h, 0)) <= played) {
        h.first = (h.first + 1) % kSpanHistory;
        --h.count;
    }
}

int64_t SpansEnd(const SpanHistory& h) { return h.count > 0 ? End(Nth(h, h.count - 1)) : 0; }

bool SourceAt(const SpanHistory& h, int64_t played, int64_t* source, int32_t* pass) {
    // The first span the picture follows that has not ended yet; past them
    // all, the end of the last one.
    const SoundSpan* last = nullptr;
    for (int32_t i = 0; i < h.count; ++i) {
        const SoundSpan& s = Nth(h, i);
        if (!s.picture) continue;
        last = &s;
        if (played >= End(s)) continue;
        const int64_t into = played > s.device ? played - s.device : 0;
        *source = s.source + into;
        *pass = s.pass;
        return true;
    }
    if (!last) return false;
    *source = last->source + last->frames;
    *pass = last->pass;
    return true;
}

const SoundSpan* SoundingAt(const SpanHistory& h, int64_t played) {
    for (int32_t i = 0; i < h.count; ++i) {
        const SoundSpan& s = Nth(h, i);
        if (played < End(s)) return &s;
    }
    return nullptr;
}
