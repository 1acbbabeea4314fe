// The sound that playback streams, as pure arithmetic over the run's samples
// in the sound store: what goes into each block handed to the device, and
// where in the run each of its frames came from, so that the device's played
// count can be turned back into the frame to show.
//
// Positions in the run are "run samples": frames of all channels together,
// 0 at the run's first frame's first; frame k of the run begins at
// k x frameSamples. The store keeps the run's samples contiguous.
//
// Discontinuities click: a start from silence, a loop seam whose two ends do
// not meet, a seek, the end of the sound. Each side of one gets a short
// linear ramp (RampFrames); where the two sides already meet (Joins), nothing
// is changed, so a run that loops cleanly is handed over sample for sample.
#pragma once

#include "cache/preview_cache.h"

#include <cstdint>

struct SoundRun {
    const int16_t* samples = nullptr;  // run sample 0, channels interleaved
    int32_t channels = 0;
    uint32_t frameSamples = 0;  // run samples of one frame
    uint32_t frames = 0;        // frames of the run whose sound is held
    uint32_t sampleRate = 0;    // frameSamples x the frame rate: a frame's sound lasts its period

    int64_t Length() const { return int64_t{frames} * frameSamples; }
    const int16_t* At(int64_t sample) const { return samples + sample * channels; }
};

// The run's sound as the cache holds it now (the frames loaded, within the
// store's slots). False when there is none to play: no block, no channels,
// no samples, no frame loaded, or a frame rate that gives no sample rate.
bool SoundRunOf(const PreviewCache& cache, SoundRun* run);

// Frames of one ramp at this rate: about 3 ms.
uint32_t RampFrames(uint32_t sampleRate);
// Two sample frames meet: no channel steps by more than a faint click.
bool Joins(const int16_t* a, const int16_t* b, int32_t channels);

// Where a stretch of frames handed to the device came from.
struct SoundSpan {
    int64_t device = 0;  // the device's played count at its first frame
    uint32_t frames = 0;
    int64_t source = 0;  // the run sample its first frame played
    int32_t pass = 0;    // the playback pass it belongs to
    bool picture = false;  // the picture follows it (not a ramp down or a scrubbed grain)
    bool tail = false;     // a ramp down after a cut: it plays out, and is never cut itself
};

// A cursor over the run that fills blocks: the stretch [lo, hi) of the run,
// from `next` on; at hi it starts again at lo while `loop` holds (a new
// pass), else it ends.
struct SoundStream {
    SoundRun run;
    int64_t next = 0;
    int64_t lo = 0;
    int64_t hi = 0;
    int32_t pass = 0;
    bool ended = false;
    bool picture = true;      // its spans are followed by the picture
    bool fadeAtEnd = false;   // ramp down before hi whatever follows (a grain)
    uint32_t ramp = 0;
    uint32_t fadeIn = 0;      // frames of the current ramp up still to come
    int64_t device = 0;       // the device's count at the next frame produced
};

// A stream of the run from run sample `from` within [lo, hi), its first frame
// at device count `device`. It ramps up from silence unless its first frame
// is already silent enough.
void StartStream(SoundStream& stream, const SoundRun& run, int64_t from, int64_t lo, int64_t hi, int64_t device);
// A scrubbed grain: one frame's sound (no more than `most` frames of it),
// ramped at both ends, followed by nothing.
void StartGrain(SoundStream& stream, const SoundRun& run, uint32_t frame, uint32_t most, int64_t device);
// Fills up to `frames` frames of `out` and describes them in `span`; returns
// how many (0 once the stream has ended). Never crosses a loop seam: a block
// that reaches hi ends there, and the next one starts the new pass. `loop` is
// read at each seam.
uint32_t ProduceStream(SoundStream& stream, bool loop, int16_t* out, uint32_t frames, SoundSpan* span);
// `frames` frames of the run from run sample `from` on, ramped down to
// silence: what follows a sound cut short, so that the cut does not click.
// Returns the frames written (fewer at the run's end).
uint32_t ProduceTail(const SoundRun& run, int64_t from, uint32_t frames, int16_t* out);

// The spans of what was handed to the device, oldest first, for as long as
// the device may still be playing them.
inline constexpr int32_t kSpanHistory = 64;
struct SpanHistory {
    SoundSpan spans[kSpanHistory];
    int32_t first = 0;
    int32_t count = 0;
};
void ClearSpans(SpanHistory& history);
// Adds a span; when full, the oldest goes (the device is long past it).
void AddSpan(SpanHistory& history, const SoundSpan& span);
// Forgets the spans that end at or before `played`, keeping the last.
void DropPlayedSpans(SpanHistory& history, int64_t played);
// The device count just past the last span; 0 with none.
int64_t SpansEnd(const SpanHistory& history);

// What the device plays at count `played`, for the picture: the run sample
// and its pass. Inside a span the picture does not follow (a tail, a grain),
// it is the start of the next one that it does; past the last span, where
// that one ended. False when no span the picture follows is known.
bool SourceAt(const SpanHistory& history, int64_t played, int64_t* source, int32_t* pass);
// The span the device plays at count `played`, whatever its kind (so that a
// sound cut there can ramp down from it); null past the last span.
const SoundSpan* SoundingAt(const SpanHistory& history, int64_t played);
