// A window on the play loop for benchmarks and tests: one call for each frame
// the loop draws (after drawing it) or passes over as late, and one for each
// slice it waits while the bar is held. Null in the product, where it costs
// one test of a pointer per frame.
#pragma once

#include <cstdint>

struct PlaybackTurn {
    int32_t frame;       // the frame due (the frame shown, while the bar is held)
    uint32_t passStart;  // the clock's pacing: when its base frame fell due
    uint32_t target;     // when the frame fell due by the clock (now, while the sound leads)
    uint32_t deadline;   // when the next frame falls due: the end of the wait that follows
    uint32_t began;      // clock reading before drawing
    uint32_t drawn;      // clock reading after drawing
    bool late;           // passed over: its period was over before it could be drawn
    bool drew;           // the frame was shown (its picture too, unless only the sound plays)
    bool paced;
    bool held;           // the user holds the bar: the turn only waited, drawing nothing
    bool bySound;        // the device's played count made it due
};

using PlaybackObserver = void (*)(const PlaybackTurn& turn);
extern PlaybackObserver g_playbackObserver;
