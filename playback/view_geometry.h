// Where a cached frame goes in the window, and what size the window asks for:
// pure arithmetic, no platform code.
#pragma once

#include <cstdint>

struct ViewRect {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
};

// The bottom rows of the client area hold the buttons and, in its last two
// rows, the position bar; the video area is everything above.
inline constexpr int32_t kBandHeight = 32;
inline constexpr int32_t kBarHeight = 2;
// The marked range's strip: the rows right above the bar, below the buttons.
inline constexpr int32_t kMarkStripHeight = 2;
// The band's buttons: three of kButtonSize square at its right end, each
// kButtonStep from the next (a button and the gap to its right), their tops
// kButtonStep above the client's bottom.
inline constexpr int32_t kButtonSize = 24;
inline constexpr int32_t kButtonStep = 28;
inline constexpr int32_t kButtonCount = 3;

// View size index 7 fits the window and has no entry.
inline constexpr int32_t kViewFit = 7;
inline constexpr int32_t kViewSizeCount = 7;
// 0-3: percent of the cached frame size; 4-6: picture width in pixels.
inline constexpr int32_t ViewSizeTable[kViewSizeCount] = {25, 50, 100, 200, 640, 320, 160};

// Places a frame of frameWidth x frameHeight in a client area of
// clientWidth x clientHeight for the view size index: centred in the video
// area, never larger than it for a fixed size, enlarged or reduced to fit for
// index 7, at its cached size for an index outside 0-7. Without a frame size
// (nothing cached) the rectangle is empty.
ViewRect PlaceView(int32_t clientWidth, int32_t clientHeight, int32_t frameWidth, int32_t frameHeight,
                   int32_t viewSize);

struct ClientSize {
    int32_t width;
    int32_t height;
};

// The client size that shows a frame of width x height at the view size
// index, band included. False for index 7 (the window keeps its size) and
// for an index outside the table.
bool WantedClientSize(int32_t viewSize, int32_t width, int32_t height, ClientSize* wanted);

// Columns of the position bar in a client area clientWidth wide: the cached
// run [x1, x2) and the line of the frame on screen at xp. Frame 0 maps to
// column 0 and frame frameCount to column clientWidth + 1. With no frames (a
// count of 0 or less) there is nothing to map: known is false and only the background is painted.
struct BarColumns {
    bool known;
    int32_t x1;
    int32_t x2;
    int32_t xp;
};
BarColumns ComputeBarColumns(uint32_t firstFrame, uint32_t loadedCount, int32_t frame, int32_t frameCount,
                             int32_t clientWidth);

// Columns of the marked range, drawn in the strip above the bar: left to
// right - 1, the columns the bar gives the range's frames (from the first
// one's line to the line after the last), at least one. `shown` is false when
// no mark lies in the run first .. first + loaded - 1 (the range is then the
// whole run, and nothing is drawn) or the project has no frames.
struct MarkColumns {
    bool shown;
    int32_t left;
    int32_t right;
};
MarkColumns ComputeMarkColumns(int32_t first, uint32_t loaded, int32_t inMark, int32_t outMark, int32_t frameCount,
                               int32_t clientWidth);

// The column of a frame's red line: trunc(frame / frameCount x (clientWidth
// + 1)), exactly as the bar draws it. frameCount must be above 0.
int32_t BarColumnOf(int32_t frame, int32_t frameCount, int32_t clientWidth);

// The frame under column x of the bar, among the project's frames 0 to
// frameCount - 1: the first frame whose line lies at x; where none does, the
// first frame of the line nearest to x, the nearer line to the left on a
// tie. frameCount must be above 0 and x within 0 to clientWidth - 1.
int32_t FrameAtColumn(int32_t x, int32_t frameCount, int32_t clientWidth);

// The cached frame a press or a drag at column x shows: the frame under x,
// brought into the run first .. first + loaded - 1 at its nearer end. Past
// the client's left edge the run's first frame, at or past its right edge
// (the column where the project's last lines may fall, outside the client)
// the run's last: a captured drag off the window reaches both ends. False
// when there is nothing to show (no frames in the project or in the run).
bool SeekFrameAtColumn(int32_t x, int32_t frameCount, int32_t clientWidth, int32_t first, uint32_t loaded,
                       int32_t* frame);

// Whether a point of the client area lies where a press seeks: the bar's two
// rows across the whole width, and the whole band left of the first button.
bool InSeekArea(int32_t x, int32_t y, int32_t clientWidth, int32_t clientHeight);
