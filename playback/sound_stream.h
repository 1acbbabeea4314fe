// The sound that playback streams, as pure arithmetic over the run's samples
// in the sound store: what goes into each block handed to the device, and
// where in the run each of its frames came from, so that the device's played
// count can be turned back into the frame to show.
//
// Positions in the run are "run samples": frames of all channels together,
// 0 at the run's first frame's first, each frame's own samples one after the
// other: frame k of the run (counted from 0) holds run samples FrameStart(k)
// to FrameStart(k + 1) - 1. A frame may have fewer samples than its slot
// holds (44100 Hz at 29.97 fps: 1471 or 1472); what lies behind them in the
// slot is not part of the run.
//
// A stream goes through traversals (transport.h): forward it plays each
// frame's samples in order, backward each frame's samples in reverse order,
// the last first; at half and double speed through a time-stretch that keeps
// the pitch. Discontinuities click: a start from silence, a loop seam or a
// bounce's turn whose two sides do not meet, the end of the sound. Each side
// of one gets a short linear ramp (RampFrames); where the two sides already
// meet (Joins), nothing is changed, so a run that loops cleanly is handed
// over sample for sample. Through the time-stretch, a new traversal is
// cross-faded into the last instead.
#pragma once

#include "cache/preview_cache.h"
#include "playback/time_stretch.h"
#include "playback/transport.h"

#include <cstdint>

struct SoundRun {
    const int16_t* samples = nullptr;  // slot 0's first sample, channels interleaved
    int32_t channels = 0;
    uint32_t frameSamples = 0;  // sample frames one slot holds
    uint32_t frames = 0;        // frames of the run whose sound is held
    uint32_t sampleRate = 0;    // the project's: the run's samples over its frames' time
    // frames + 1 entries: where each frame's samples begin, the last the
    // run's length. Null: every frame fills its slot.
    const uint32_t* starts = nullptr;

    int64_t FrameStart(uint32_t frame) const {
        return starts ? int64_t{starts[frame]} : int64_t{frame} * frameSamples;
    }
    int64_t Length() const { return FrameStart(frames); }
    // The frame holding run sample `sample` (0 to Length() - 1).
    uint32_t FrameOf(int64_t sample) const;
    const int16_t* At(int64_t sample) const;
};

// The run's sound as the cache holds it now (the frames loaded, within the
// store's slots). False when there is none to play: no block, no channels,
// no samples, no frame loaded, or a frame rate that gives no sample rate.
bool SoundRunOf(const PreviewCache& cache, SoundRun* run);

// Frames of one ramp at this rate: about 3 ms.
uint32_t RampFrames(uint32_t sampleRate);
// Two sample frames meet: no channel steps by more than a faint click.
bool Joins(const int16_t* a, const int16_t* b, int32_t channels);

// Where a stretch of frames handed to the device came from: its first frame
// played run sample `source`, and each later one `direction` x `speed` run
// samples further.
struct SoundSpan {
    int64_t startCount = 0;  // the device's played count at its first frame
    uint32_t frames = 0;
    int64_t source = 0;
    int32_t direction = 1;
    double speed = 1.0;
    int32_t pass = 0;      // the traversal it belongs to
    bool picture = false;  // the picture follows it (not a ramp down or a scrubbed grain)
    bool tail = false;     // a ramp down after a cut: it plays out, and is never cut itself

    // The run sample played `into` frames after its first.
    int64_t SourceAfter(int64_t into) const;
};

// A cursor over the run that fills blocks, traversal after traversal: the
// current one plays run samples from `next` toward its end frame; at the end
// what follows comes from NextTraversal with the repeat mode read then.
struct SoundStream {
    SoundRun run;
    FrameSpan runFrames;  // 0 to frames - 1
    FrameSpan range;      // the marks' range, in the same frames
    int32_t direction = 1;
    double speed = 1.0;   // 0.5, 1 or 2
    int64_t next = 0;     // the next run sample to play (or, stretched, the nominal one)
    int32_t endFrame = 0; // the traversal's last frame
    int32_t pass = 0;
    bool ended = false;
    bool picture = true;      // its spans are followed by the picture
    bool fadeAtEnd = false;   // ramp down at the traversal's end whatever follows (a grain)
    uint32_t ramp = 0;
    uint32_t rampUpLeft = 0;  // frames of the current ramp up still to come
    int64_t nextCount = 0;    // the device's count at the next frame produced
    TimeStretch* stretch = nullptr;  // for a speed other than 1; open for the run's format
    int64_t origin = 0;       // stretched: the run sample of input frame 0 of this traversal
    int64_t stop = -1;        // where set, the run sample a forward traversal stops before
    // Where set, the range and the repeat mode are read from it at each block
    // (a traversal under way keeps its end), in place of `range` and the
    // repeat mode handed to ProduceStream. Its owner outlives the stream.
    const PassPlan* plan = nullptr;
};

// A stream of the run from run sample `from` within `range` (frames of the
// run, counted from 0), its first frame at device count `device`, going
// `direction` at `speed` (1, or 0.5 and 2 through `stretch`, which must then
// be open for the run's format). It ramps up from silence unless its first
// frame is already silent enough. False (and ended) where no such stream
// plays: a speed without a stretch, or nothing to play from there.
bool StartStream(SoundStream& stream, const SoundRun& run, int64_t from, FrameSpan range, int32_t direction,
                 double speed, TimeStretch* stretch, int64_t device);
// A scrubbed grain: one frame's sound (no more than `most` frames of it),
// ramped at both ends, followed by nothing.
void StartGrain(SoundStream& stream, const SoundRun& run, uint32_t frame, uint32_t most, int64_t device);
// Fills up to `frames` frames of `out` and describes them in `span`; returns
// how many (0 once the stream has ended). Never crosses a traversal's end: a
// block that reaches it ends there, and the next one starts the next
// traversal, as `repeat`, read then, says.
uint32_t ProduceStream(SoundStream& stream, Repeat repeat, int16_t* out, uint32_t frames, SoundSpan* span);
// Traversals one block may hold: a range shorter than a block (one frame
// at 240 fps) is heard as often as it fits, so the ring holds what it would
// of a long one.
inline constexpr int32_t kBlockSpans = 16;
// Fills `frames` frames of `out` as ProduceStream does, going on into the
// traversals that follow, each described in `spans` (at most kBlockSpans;
// `*count` says how many). Fewer frames only where the stream ends.
uint32_t ProduceBlock(SoundStream& stream, Repeat repeat, int16_t* out, uint32_t frames, SoundSpan* spans,
                      int32_t* count);
// `frames` frames of the run from run sample `from` on, going `direction`,
// ramped down to silence: what follows a sound cut short, so that the cut
// does not click. Returns the frames written (fewer at the run's ends).
uint32_t ProduceTail(const SoundRun& run, int64_t from, int32_t direction, uint32_t frames, int16_t* out);

// The spans of what was handed to the device, oldest first, for as long as
// the device may still be playing them.
inline constexpr int32_t kSpanHistory = 256;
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

// What the device plays at count `played`, for the picture.
struct SoundPlace {
    int64_t source = 0;  // the run sample
    int32_t pass = 0;
    int32_t direction = 1;
    bool over = false;   // the stream has ended and the device has played it all
};
// Inside a span the picture follows, the sample played; inside a ramp down or
// a grain, the start of the next span it follows; past the last span, where
// that one ended. False when no span the picture follows is known.
bool SourceAt(const SpanHistory& history, int64_t played, SoundPlace* place);
// The span the device plays at count `played`, whatever its kind (so that a
// sound cut there can ramp down from it); null past the last span.
const SoundSpan* SoundingAt(const SpanHistory& history, int64_t played);
