// Sound played slower or faster with its pitch kept, by waveform-similarity
// overlap-add: the output is a chain of windows of the input, each half a
// window apart in the output and cross-faded over that half with the one
// before; each window is taken near where the speed says, shifted (within a
// short reach) to where the input best continues what the window before
// leaves, so the cross-fade joins waveforms that agree.
//
// The input is read at random through a reader, since the caller maps input
// frames to the run (forward or backward, across loop seams). The output is
// made a half window at a time into a buffer of its own and handed out from
// there, so it is the same whatever the sizes of the calls that ask for it.
#pragma once

#include <cstdint>

// Reads `frames` frames (all channels, interleaved) of the input from input
// frame `at` into `out`. `at` may be any value; the reader fills silence where
// it has no input.
using StretchReader = void (*)(void* context, int64_t at, uint32_t frames, int16_t* out);

inline constexpr int32_t kTimeStretchMaxChannels = 8;
inline constexpr uint32_t kTimeStretchMinRate = 8000;
inline constexpr uint32_t kTimeStretchMaxRate = 192000;
inline constexpr double kTimeStretchMinSpeed = 0.25;
inline constexpr double kTimeStretchMaxSpeed = 4.0;

// A plain record: the format, the speed, the positions and buffers taken once
// by OpenTimeStretch. Zero-initialised it is closed.
struct TimeStretch {
    int32_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t hop = 0;         // half a window, in frames: the output made at a time
    uint32_t reach = 0;       // how far (frames, either way) a window may move from its nominal place
    uint32_t coarseStep = 0;  // frames per sample of the coarse search
    double speed = 1.0;
    int64_t inputStart = 0;
    int64_t produced = 0;       // output frames handed out since the start
    int64_t hopIndex = 0;       // the next half window to make, counted from the start
    uint32_t gridOffset = 0;    // output frames between the start and the first half window made after it
    uint32_t hopHandedOut = 0;  // frames of `made` already handed out
    bool joined = false;        // `tail` holds the last window's second half
    void* memory = nullptr;     // one block holding the buffers below
    int16_t* tail = nullptr;    // the second half of the last window: hop frames
    int16_t* area = nullptr;    // where the next window may begin, and the whole window: 2 reach + 2 hop frames
    int16_t* made = nullptr;    // the output's current half window: hop frames
    int16_t* searchTail = nullptr;  // tail and area as the search sees them
    int16_t* searchArea = nullptr;
    int16_t* coarseTail = nullptr;  // and on its coarse grid
    int16_t* coarseArea = nullptr;
    int32_t* fadeInWeights = nullptr;  // hop weights, 0 to 32768 (Q15)
};

// Takes the buffers for this format once (C heap) and starts at input frame 0
// at 1×. False, with nothing held and the record closed, for a format it cannot
// take (channels 1 to 8, sample rates 8000 to 192000 Hz) or when memory is
// refused. An open record is closed first.
bool OpenTimeStretch(TimeStretch& s, int32_t channels, uint32_t sampleRate);
// Gives the buffers back; harmless twice or on a record never opened.
void CloseTimeStretch(TimeStretch& s);
// Forgets the history: the next output starts exactly with input frame
// `inputStart`, and goes on at `speed` (clamped to 0.25 to 4; not a number
// plays at 1). No effect on a closed record.
void StartTimeStretch(TimeStretch& s, double speed, int64_t inputStart);
// Goes on at `speed` from input frame `inputStart` (clamped as above), joined
// to what was heard: the output already made (less than half a window) plays
// out, then the last window cross-fades into the input near `inputStart`
// where it matches best, as between any two windows. `inputStart` is the
// nominal input position of the next output frame; it may be anywhere, read
// through another reader or the other way round. Without a window made since
// the last start or open, it starts as StartTimeStretch does.
void SteerTimeStretch(TimeStretch& s, double speed, int64_t inputStart);
// Writes exactly `frames` output frames into `out` (nothing on a closed
// record); the nominal input position advances by frames × speed. A null
// reader reads silence. Allocates nothing.
void RunTimeStretch(TimeStretch& s, StretchReader read, void* context, int16_t* out, uint32_t frames);
// The nominal input position (fractional frames) of the next output frame:
// the start plus the frames handed out since times the speed, with no drift.
// The sound heard strays from it by at most the reach (10 ms) plus a window
// (30 ms) times |1 - speed|, in input time, and after a steer also by the
// half window already made.
double TimeStretchInputPosition(const TimeStretch& s);
