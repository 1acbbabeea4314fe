#include "playback/transport.h"

int32_t MarkWithin(FrameSpan run, int32_t mark) { return mark != kNoMark && run.Holds(mark) ? mark : kNoMark; }

FrameSpan RangeOf(FrameSpan run, int32_t inMark, int32_t outMark) {
    const int32_t in = MarkWithin(run, inMark);
    const int32_t out = MarkWithin(run, outMark);
    FrameSpan range = run;
    if (in != kNoMark && out != kNoMark) {
        range.first = in < out ? in : out;
        range.last = in < out ? out : in;
    } else if (in != kNoMark) {
        range.first = in;
    } else if (out != kNoMark) {
        range.last = out;
    }
    return range;
}

int32_t TraversalEnd(FrameSpan run, FrameSpan range, int32_t from, int32_t direction) {
    if (direction >= 0) return from <= range.last ? range.last : run.last;
    return from >= range.first ? range.first : run.first;
}

bool NextTraversal(FrameSpan range, Repeat repeat, int32_t at, int32_t direction, int32_t* from,
                   int32_t* nextDirection) {
    switch (repeat) {
    case Repeat::Off: return false;
    case Repeat::Loop:
        *nextDirection = direction >= 0 ? 1 : -1;
        *from = *nextDirection > 0 ? range.first : range.last;
        return true;
    case Repeat::Bounce: {
        *nextDirection = direction >= 0 ? -1 : 1;
        // The turn shows its end frame once: the next frame is the one beside
        // it, back the other way, toward and into the range (a traversal that
        // ran past the range, after a seek outside it, comes back through the
        // frames between). A range of one frame shows it again.
        const int32_t next = at + *nextDirection;
        const bool backToward = *nextDirection < 0 ? next >= range.first : next <= range.last;
        *from = backToward ? next : at;
        return true;
    }
    }
    return false;
}

double ShuttleSpeed(double current, bool playing, int32_t direction, bool half) {
    const double sign = direction >= 0 ? 1.0 : -1.0;
    if (half) return 0.5 * sign;
    const bool sameWay = playing && current * sign > 0;
    if (!sameWay) return sign;  // stopped, or going the other way: 1x this way
    const double magnitude = current * sign;
    if (magnitude < 1.0) return sign;  // from half speed, the next press plays at 1x
    return (magnitude >= 4.0 ? 4.0 : magnitude * 2.0) * sign;
}
