#include "playback/transport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr FrameSpan kRun{10, 29};

std::string Text(FrameSpan s) { return std::to_string(s.first) + ".." + std::to_string(s.last); }

// The marks, in either order, one of them, none, or outside the run.
TEST(Transport, TheMarksRangeIsClampedToTheRun) {
    struct Case {
        int line;
        int32_t in, out;
        const char* range;
    };
    const Case cases[] = {
        {__LINE__, kNoMark, kNoMark, "10..29"},
        {__LINE__, 14, 20, "14..20"},
        {__LINE__, 20, 14, "14..20"},  // set the other way round
        {__LINE__, 17, 17, "17..17"},
        {__LINE__, 14, kNoMark, "14..29"},
        {__LINE__, kNoMark, 20, "10..20"},
        {__LINE__, 5, 20, "10..20"},   // a mark outside the run counts as none
        {__LINE__, 14, 30, "14..29"},
        {__LINE__, 40, 2, "10..29"},
        {__LINE__, 10, 29, "10..29"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        EXPECT_EQ(c.range, Text(RangeOf(kRun, c.in, c.out)));
    }
    EXPECT_EQ(12, MarkWithin(kRun, 12));
    EXPECT_EQ(kNoMark, MarkWithin(kRun, 30));
    EXPECT_EQ(kNoMark, MarkWithin(kRun, kNoMark));
}

// A traversal ends at the range's end its way; one that starts past that
// end (the hand chose a frame outside the range) plays on to the run's end.
TEST(Transport, ATraversalEndsAtTheRangesEndOrTheRunsPastIt) {
    const FrameSpan range{14, 20};
    struct Case {
        int32_t from, direction, end;
    };
    for (const Case& c : {Case{14, 1, 20}, Case{10, 1, 20}, Case{20, 1, 20}, Case{21, 1, 29}, Case{29, 1, 29},
                          Case{20, -1, 14}, Case{29, -1, 14}, Case{14, -1, 14}, Case{13, -1, 10}}) {
        SCOPED_TRACE("from " + std::to_string(c.from) + " going " + std::to_string(c.direction));
        EXPECT_EQ(c.end, TraversalEnd(kRun, range, c.from, c.direction));
    }
}

// What follows a traversal's end: nothing; the range's start again; or a turn
// whose end frame is shown once (the next frame is the one beside it).
TEST(Transport, RepeatStartsAgainAndBounceTurnsShowingTheEndFrameOnce) {
    const FrameSpan range{14, 20};
    struct Case {
        int line;
        Repeat repeat;
        int32_t at, direction;
        bool goesOn;
        int32_t from, nextDirection;
    };
    const Case cases[] = {
        {__LINE__, Repeat::Off, 20, 1, false, 0, 0},
        {__LINE__, Repeat::Loop, 20, 1, true, 14, 1},
        {__LINE__, Repeat::Loop, 14, -1, true, 20, -1},
        {__LINE__, Repeat::Loop, 29, 1, true, 14, 1},  // ran past the range: back to its start
        {__LINE__, Repeat::Bounce, 20, 1, true, 19, -1},
        {__LINE__, Repeat::Bounce, 14, -1, true, 15, 1},
        {__LINE__, Repeat::Bounce, 29, 1, true, 28, -1},  // from past the range, back through the frames between
        {__LINE__, Repeat::Bounce, 10, -1, true, 11, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        int32_t from = -1, direction = 0;
        EXPECT_EQ(c.goesOn, NextTraversal(range, c.repeat, c.at, c.direction, &from, &direction));
        if (!c.goesOn) continue;
        EXPECT_EQ(c.from, from);
        EXPECT_EQ(c.nextDirection, direction);
    }
    // A range of one frame bounces on that frame.
    int32_t from = -1, direction = 0;
    ASSERT_TRUE(NextTraversal(FrameSpan{17, 17}, Repeat::Bounce, 17, 1, &from, &direction));
    EXPECT_EQ(17, from);
    EXPECT_EQ(-1, direction);
}

// J and L: each further press the same way doubles up to 4x; the other way
// plays at 1x; Shift plays at half speed; stopped, a press plays at 1x.
TEST(Transport, TheShuttlesSpeeds) {
    struct Case {
        double current;
        bool playing;
        int32_t direction;
        bool half;
        double speed;
    };
    const Case cases[] = {
        {1, false, 1, false, 1},   {4, false, 1, false, 1},   {1, false, -1, false, -1},
        {1, true, 1, false, 2},    {2, true, 1, false, 4},    {4, true, 1, false, 4},
        {-1, true, -1, false, -2}, {-2, true, -1, false, -4}, {-4, true, -1, false, -4},
        {-2, true, 1, false, 1},   {4, true, -1, false, -1},  {0.5, true, 1, false, 1},
        {1, true, 1, true, 0.5},   {-4, true, 1, true, 0.5},  {1, false, -1, true, -0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + (c.playing ? " playing, " : " stopped, ") +
                     (c.direction > 0 ? "L" : "J") + (c.half ? " with Shift" : ""));
        EXPECT_DOUBLE_EQ(c.speed, ShuttleSpeed(c.current, c.playing, c.direction, c.half));
    }
}

}  // namespace
