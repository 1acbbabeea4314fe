// Where a playback goes through its run, as index arithmetic: the range
// between the user's marks, a traversal of it in one direction, and what
// follows a traversal's end (stop, start again, or turn back).
#pragma once

#include <cstdint>

// What a playback does at the end of its range: stops, starts again from the
// other end, or turns back (its end frames shown once at each turn).
enum class Repeat : uint8_t { Off, Loop, Bounce };

// Frames first to last, both included.
struct FrameSpan {
    int32_t first = 0;
    int32_t last = -1;
    bool Holds(int32_t frame) const { return frame >= first && frame <= last; }
    int32_t Length() const { return last - first + 1; }
};

// What the next pass is: the range between the marks and what follows a
// traversal's end. One record, written by whoever reads the marks and the
// repeat setting, and read by picture and sound alike at each traversal's
// end, so that a mark set during playback is heard where it is seen.
struct PassPlan {
    FrameSpan range;  // frames of the run, counted from 0
    Repeat repeat = Repeat::Off;
};

// No mark set.
inline constexpr int32_t kNoMark = INT32_MIN;

// The range the marks give within `run`: from the in mark to the out mark
// (whichever way round they were set), from a lone in mark to the run's end,
// from the run's start to a lone out mark, or the whole run. A mark outside
// the run counts as none.
FrameSpan RangeOf(FrameSpan run, int32_t inMark, int32_t outMark);

// A mark kept for a new run, or kNoMark when the run does not hold it.
int32_t MarkWithin(FrameSpan run, int32_t mark);

// The frame a traversal from `from` in direction `direction` (+1 or -1)
// ends at: the range's end that way, or the run's when it started past it.
int32_t TraversalEnd(FrameSpan run, FrameSpan range, int32_t from, int32_t direction);

// What follows a traversal that ended at frame `at` going `direction`: false
// to stop (Repeat::Off); else the next traversal's first frame and direction:
// the range's start again (Loop), or the frame next to `at` going back
// (Bounce, back toward the range; a range of one frame shows that frame
// again).
bool NextTraversal(FrameSpan range, Repeat repeat, int32_t at, int32_t direction, int32_t* from,
                   int32_t* nextDirection);

// The shuttle's speeds: J and L each double the speed in their direction up
// to 4x, and turn a playback the other way back to 1x; Shift with them plays
// at half speed. Signed: negative plays backward.
double ShuttleSpeed(double current, bool playing, int32_t direction, bool half);
