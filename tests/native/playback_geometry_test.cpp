#include "playback/view_geometry.h"

#include "playback/transport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct PlaceCase {
    int line;
    int32_t clientW, clientH, frameW, frameH, view;
    ViewRect want;
};

TEST(ViewPlacement, Table) {
    const PlaceCase cases[] = {
        // Fit: enlarged until the height fills the 600-row video area, centred across.
        {__LINE__, 1000, 632, 320, 240, 7, {100, 0, 800, 600}},
        // Fit: reduced, limited by the width.
        {__LINE__, 400, 432, 640, 360, 7, {0, 87, 400, 225}},
        // Fixed percentages below the fit scale are kept.
        {__LINE__, 700, 632, 320, 180, 0, {310, 277, 80, 45}},
        {__LINE__, 700, 632, 320, 180, 2, {190, 210, 320, 180}},
        // "200%" in a window too small for it: the fit scale, whole, not cut.
        {__LINE__, 500, 332, 320, 240, 3, {50, 0, 400, 300}},
        // "640x480" keeps the frame's own shape: 640 x 360, left 30, top 120.
        {__LINE__, 700, 632, 320, 180, 4, {30, 120, 640, 360}},
        {__LINE__, 700, 632, 320, 180, 6, {270, 255, 160, 90}},
        // A fixed width never makes the picture larger than the area.
        {__LINE__, 300, 232, 320, 180, 4, {0, 15, 300, 168}},
        // A 32-row client: no video area, every view gets scale 0.
        {__LINE__, 640, 32, 320, 240, 0, {320, 0, 0, 0}},
        {__LINE__, 640, 32, 320, 240, 4, {320, 0, 0, 0}},
        {__LINE__, 640, 32, 320, 240, 7, {320, 0, 0, 0}},
        // Under 32 rows the fit scale is negative: top 0, negative size.
        {__LINE__, 640, 12, 320, 240, 7, {333, 0, -26, -20}},
        {__LINE__, 640, 12, 320, 240, 1, {320, -10, 0, 0}},
        // An index outside 0-7: the cached size, centred and cut evenly.
        {__LINE__, 200, 132, 320, 240, 8, {-60, -70, 320, 240}},
        {__LINE__, 200, 132, 320, 240, -1, {-60, -70, 320, 240}},
        // "50%" of 324 x 244 in the 162 x 154 client the resize asks for.
        {__LINE__, 162, 154, 324, 244, 1, {0, 0, 162, 122}},
        // Nothing cached: no size to scale, an empty rectangle.
        {__LINE__, 640, 512, 0, 0, 7, {0, 0, 0, 0}},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        const ViewRect r = PlaceView(c.clientW, c.clientH, c.frameW, c.frameH, c.view);
        EXPECT_EQ(c.want.left, r.left);
        EXPECT_EQ(c.want.top, r.top);
        EXPECT_EQ(c.want.width, r.width);
        EXPECT_EQ(c.want.height, r.height);
    }
}

TEST(ViewPlacement, FixedSizesNeverExceedTheVideoArea) {
    for (int32_t view = 0; view <= 6; ++view)
        for (int32_t clientW : {50, 161, 640, 1919})
            for (int32_t clientH : {40, 99, 512, 1111}) {
                const ViewRect r = PlaceView(clientW, clientH, 644, 484, view);
                EXPECT_LE(r.width, clientW) << "view " << view << " client " << clientW << "x" << clientH;
                EXPECT_LE(r.height, clientH - kBandHeight) << "view " << view << " client " << clientW << "x"
                                                           << clientH;
                EXPECT_GE(r.left, 0);
                EXPECT_GE(r.top, 0);
            }
}

TEST(WindowSize, WantedClientSizes) {
    struct Case {
        int line;
        int32_t view, w, h;
        bool resize;
        int32_t cw, ch;
    };
    const Case cases[] = {
        {__LINE__, 1, 324, 244, true, 162, 154},  // 122 + 32
        {__LINE__, 0, 324, 244, true, 81, 93},
        {__LINE__, 2, 644, 484, true, 644, 516},
        {__LINE__, 3, 321, 241, true, 642, 514},
        {__LINE__, 4, 324, 244, true, 640, 512},  // whatever the frame size
        {__LINE__, 4, 1924, 1084, true, 640, 512},
        {__LINE__, 5, 8, 8, true, 320, 272},
        {__LINE__, 6, 8, 8, true, 160, 152},
        {__LINE__, 7, 324, 244, false, 0, 0},  // fitting: the window keeps its size
        {__LINE__, 8, 324, 244, false, 0, 0},
        {__LINE__, -1, 324, 244, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        ClientSize wanted{-5, -5};
        EXPECT_EQ(c.resize, WantedClientSize(c.view, c.w, c.h, &wanted));
        if (!c.resize) continue;
        EXPECT_EQ(c.cw, wanted.width);
        EXPECT_EQ(c.ch, wanted.height);
    }
}

TEST(PositionBar, Columns) {
    struct Case {
        int line;
        uint32_t first, loaded;
        int32_t frame, count, width;
        BarColumns want;
    };
    const Case cases[] = {
        // The whole project cached: green over columns 0 to W - 1 (right edge W + 1).
        {__LINE__, 0, 300, 0, 300, 639, {true, 0, 640, 0}},
        {__LINE__, 0, 300, 150, 300, 639, {true, 0, 640, 320}},
        // A run in the middle of a project longer than the bar is wide.
        {__LINE__, 1000, 71, 1070, 5000, 639, {true, 128, 137, 136}},
        // More frames than columns: the last frame maps to column W, just outside.
        {__LINE__, 0, 5000, 4999, 5000, 639, {true, 0, 640, 639}},
        {__LINE__, 0, 1000, 999, 1000, 99, {true, 0, 100, 99}},
        // Truncated toward zero, frame taken as signed.
        {__LINE__, 0, 1, -1, 3, 100, {true, 0, 33, -33}},
        // No frames: nothing to map, no division by zero.
        {__LINE__, 0, 10, 3, 0, 639, {false, 0, 0, 0}},
        {__LINE__, 0, 10, 3, -7, 639, {false, 0, 0, 0}},
        // A first frame far beyond a count that shrank: saturates instead of overflowing.
        {__LINE__, 4000000000u, 10, 2000000000, 1, 4000, {true, INT32_MAX, INT32_MAX, INT32_MAX}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        const BarColumns b = ComputeBarColumns(c.first, c.loaded, c.frame, c.count, c.width);
        EXPECT_EQ(c.want.known, b.known);
        EXPECT_EQ(c.want.x1, b.x1);
        EXPECT_EQ(c.want.x2, b.x2);
        EXPECT_EQ(c.want.xp, b.xp);
    }
}

// The marked range's columns: the bar's own mapping of its frames, from the
// first one's line to the line after the last, at least one column wide;
// nothing without a mark in the run.
TEST(ViewGeometry, MarkColumns) {
    constexpr int32_t none = kNoMark;
    struct Case {
        int line;
        int32_t first;
        uint32_t loaded;
        int32_t in, out, count, width;
        MarkColumns want;
    };
    const Case cases[] = {
        // 300 frames on 640 columns (k = 640): frames 30 to 59 are columns 64 to 127.
        {__LINE__, 0, 300, 30, 59, 300, 639, {true, 64, 128}},
        {__LINE__, 0, 300, 59, 30, 300, 639, {true, 64, 128}},  // set the other way round
        {__LINE__, 0, 300, 30, none, 300, 639, {true, 64, 640}},  // an in mark alone: to the run's end
        {__LINE__, 0, 300, none, 59, 300, 639, {true, 0, 128}},   // an out mark alone: from the run's start
        {__LINE__, 100, 50, none, 120, 300, 639, {true, 213, 258}},  // from the start of a run that starts later
        // One frame of many to a column: still one column.
        {__LINE__, 0, 5000, 1234, 1234, 5000, 639, {true, 157, 158}},
        {__LINE__, 0, 5000, 4999, 4999, 5000, 639, {true, 639, 640}},
        // No mark, or none in the run (a mark of an earlier run): nothing drawn.
        {__LINE__, 0, 300, none, none, 300, 639, {false, 0, 0}},
        {__LINE__, 100, 50, 20, 400, 300, 639, {false, 0, 0}},
        // A mark outside the run counts as none: the other one bounds the range alone.
        {__LINE__, 100, 50, 20, 120, 300, 639, {true, 213, 258}},
        // Nothing loaded, or no frames in the project: nothing to map.
        {__LINE__, 0, 0, 3, 5, 300, 639, {false, 0, 0}},
        {__LINE__, 0, 300, 3, 5, 0, 639, {false, 0, 0}},
        // A run past the 32-bit frame numbers (a damaged cache): nothing, no overflow.
        {__LINE__, INT32_MAX - 2, 10, INT32_MAX - 1, none, 300, 639, {false, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        const MarkColumns m = ComputeMarkColumns(c.first, c.loaded, c.in, c.out, c.count, c.width);
        EXPECT_EQ(c.want.shown, m.shown);
        if (!c.want.shown) continue;
        EXPECT_EQ(c.want.left, m.left);
        EXPECT_EQ(c.want.right, m.right);
    }
}

// A press at the red line of frame f shows f: the column-to-frame rule is the
// inverse of the bar's frame-to-column mapping, for runs shorter and longer
// than the bar has columns. Where several frames share a column, the first.
TEST(SeekColumns, PressAtAFramesLineGivesThatFrameBack) {
    struct Case {
        int32_t frameCount, width;
    };
    for (const Case c : {Case{1, 639}, Case{3, 100}, Case{300, 639}, Case{640, 639}, Case{641, 639},
                         Case{5000, 639}, Case{2800, 1}, Case{7, 1}, Case{30000 * 60, 1919}}) {
        SCOPED_TRACE(std::to_string(c.frameCount) + " frames in " + std::to_string(c.width) + " columns");
        int32_t firstOfLine = 0;
        int32_t previousLine = -1;
        const int32_t step = c.frameCount > 100000 ? 997 : 1;
        for (int32_t f = 0; f < c.frameCount; f += step) {
            const int32_t line = BarColumnOf(f, c.frameCount, c.width);
            if (line >= c.width) break;  // the last lines may fall outside the client
            if (line != previousLine) firstOfLine = f;
            previousLine = line;
            if (step == 1) EXPECT_EQ(firstOfLine, FrameAtColumn(line, c.frameCount, c.width)) << "frame " << f;
            else EXPECT_EQ(line, BarColumnOf(FrameAtColumn(line, c.frameCount, c.width), c.frameCount, c.width));
        }
    }
}

TEST(SeekColumns, FrameUnderAColumn) {
    struct Case {
        int line;
        int32_t x, frameCount, width;
        int32_t want;
    };
    const Case cases[] = {
        // Fewer frames than columns (k = 101).
        {__LINE__, 0, 3, 100, 0},
        {__LINE__, 33, 3, 100, 1},
        {__LINE__, 49, 3, 100, 1},  // lines at 0, 33 and 67: 16 from 33, 18 from 67
        {__LINE__, 50, 3, 100, 1},  // 17 from each: the left one
        {__LINE__, 51, 3, 100, 2},
        {__LINE__, 99, 3, 100, 2},  // right of the last line
        // Two frames, lines at 0 and 50 (k = 100): a tie at 25 takes the left one.
        {__LINE__, 25, 2, 99, 0},
        {__LINE__, 26, 2, 99, 1},
        // More frames than columns: the first frame of the column.
        {__LINE__, 0, 5000, 639, 0},
        {__LINE__, 1, 5000, 639, 8},      // 7.8125 frames a column: frame 8 is the first at 1
        {__LINE__, 638, 5000, 639, 4985},
        // One frame; a bar one column wide.
        {__LINE__, 0, 1, 639, 0},
        {__LINE__, 300, 1, 639, 0},
        {__LINE__, 0, 2800, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        EXPECT_EQ(c.want, FrameAtColumn(c.x, c.frameCount, c.width));
    }
}

TEST(SeekColumns, ClampedToTheCachedRunAndItsEnds) {
    struct Case {
        int line;
        int32_t x, frameCount, width, first;
        uint32_t loaded;
        bool shows;
        int32_t want;
    };
    const Case cases[] = {
        // A run of frames 1000 to 1070 of 5000 in 640 columns: 128 to 137.
        {__LINE__, 130, 5000, 639, 1000, 71, true, 1016},
        {__LINE__, 10, 5000, 639, 1000, 71, true, 1000},    // left of the run: its first frame
        {__LINE__, 600, 5000, 639, 1000, 71, true, 1070},   // right of it: its last
        // A drag past the window's edges, the mouse captured: the run's ends.
        {__LINE__, -40, 5000, 639, 1000, 71, true, 1000},
        {__LINE__, 639, 5000, 639, 0, 5000, true, 4999},    // column W: outside the client
        {__LINE__, 2000, 5000, 639, 0, 5000, true, 4999},
        {__LINE__, -1, 5000, 639, 0, 5000, true, 0},
        // During a load only the frames loaded so far count.
        {__LINE__, 600, 300, 639, 0, 4, true, 3},
        {__LINE__, 600, 300, 639, 0, 300, true, 281},
        // A window one pixel wide, and a project of one frame.
        {__LINE__, 0, 2800, 1, 100, 50, true, 100},
        {__LINE__, 5, 2800, 1, 100, 50, true, 149},
        {__LINE__, 320, 1, 639, 0, 1, true, 0},
        // Nothing to show: no frames in the project, none cached.
        {__LINE__, 10, 0, 639, 0, 5, false, 0},
        {__LINE__, 10, 300, 639, 0, 0, false, 0},
        // A run that the project no longer reaches (it shrank): its first frame.
        {__LINE__, 600, 50, 639, 80, 10, true, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        int32_t frame = -12345;
        EXPECT_EQ(c.shows, SeekFrameAtColumn(c.x, c.frameCount, c.width, c.first, c.loaded, &frame));
        if (c.shows) {
            EXPECT_EQ(c.want, frame);
        }
    }
}

TEST(SeekArea, BarRowsAndTheBandLeftOfTheButtons) {
    struct Case {
        int line;
        int32_t x, y, w, h;
        bool in;
    };
    const Case cases[] = {
        // 640 x 480: the band is rows 448 to 479, the buttons start at column 556.
        {__LINE__, 0, 478, 640, 480, true},     // the bar's rows, full width
        {__LINE__, 639, 479, 640, 480, true},
        {__LINE__, 600, 478, 640, 480, true},   // below the buttons
        {__LINE__, 555, 448, 640, 480, true},   // the band's top row, left of the first button
        {__LINE__, 556, 460, 640, 480, false},  // the buttons' part of the band
        {__LINE__, 600, 476, 640, 480, false},  // under the buttons, above the bar
        {__LINE__, 100, 447, 640, 480, false},  // the video area
        {__LINE__, 640, 479, 640, 480, false},  // outside the client
        {__LINE__, -1, 479, 640, 480, false},
        // Narrower than the buttons: only the bar's rows.
        {__LINE__, 10, 460, 60, 480, false},
        {__LINE__, 10, 479, 60, 480, true},
        // One pixel wide; a client lower than the band.
        {__LINE__, 0, 479, 1, 480, true},
        {__LINE__, 0, 0, 640, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        EXPECT_EQ(c.in, InSeekArea(c.x, c.y, c.w, c.h));
    }
}

}  // namespace
