#include "playback/view_geometry.h"

#include "playback/numeric.h"
#include "playback/transport.h"

ViewRect PlaceView(int32_t clientWidth, int32_t clientHeight, int32_t frameWidth, int32_t frameHeight,
                   int32_t viewSize) {
    if (frameWidth <= 0 || frameHeight <= 0) return ViewRect{0, 0, 0, 0};
    const double w = clientWidth;
    const double h = static_cast<double>(clientHeight) - kBandHeight;  // may be 0 or negative
    const double fw = frameWidth;
    const double fh = frameHeight;
    const double sx = w / fw;
    const double sy = h / fh;
    const double m = sy <= sx ? sy : sx;

    double s;
    if (viewSize == kViewFit) {
        s = m;  // enlarges as well, and stays negative in a client lower than the band
    } else if (viewSize >= 0 && viewSize < kViewSizeCount) {
        const double p = viewSize <= 3 ? ViewSizeTable[viewSize] / 100.0 : ViewSizeTable[viewSize] / fw;
        s = m > 0 ? (p < m ? p : m) : 0.0;
    } else {
        s = 1.0;
    }
    const double dw = fw * s;
    const double dh = fh * s;
    return ViewRect{TruncateToInt32((w - dw) * 0.5), TruncateToInt32((h - dh) * 0.5), TruncateToInt32(dw),
                    TruncateToInt32(dh)};
}

bool WantedClientSize(int32_t viewSize, int32_t width, int32_t height, ClientSize* wanted) {
    int32_t cw;
    int32_t ch;
    if (viewSize >= 0 && viewSize <= 3) {
        // In double the products are exact, and no 32-bit overflow can occur.
        cw = TruncateToInt32(static_cast<double>(ViewSizeTable[viewSize]) * width / 100.0);
        ch = TruncateToInt32(static_cast<double>(ViewSizeTable[viewSize]) * height / 100.0);
    } else if (viewSize >= 4 && viewSize < kViewSizeCount) {
        cw = ViewSizeTable[viewSize];
        ch = cw * 3 / 4;  // 4:3 whatever the frame's shape
    } else {
        return false;
    }
    wanted->width = cw;
    wanted->height = TruncateToInt32(static_cast<double>(ch) + kBandHeight);
    return true;
}

BarColumns ComputeBarColumns(uint32_t firstFrame, uint32_t loadedCount, int32_t frame, int32_t frameCount,
                             int32_t clientWidth) {
    if (frameCount <= 0) return BarColumns{false, 0, 0, 0};
    const double c = frameCount;
    const double k = static_cast<double>(clientWidth) + 1.0;
    const uint32_t end = firstFrame + loadedCount;  // 32-bit sum, as the counters are kept
    return BarColumns{true, TruncateToInt32(firstFrame / c * k), TruncateToInt32(end / c * k),
                      BarColumnOf(frame, frameCount, clientWidth)};
}

MarkColumns ComputeMarkColumns(int32_t first, uint32_t loaded, int32_t inMark, int32_t outMark, int32_t frameCount,
                               int32_t clientWidth) {
    // In 64 bits: a damaged run may reach past the 32-bit frame numbers.
    const int64_t last = int64_t{first} + loaded - 1;
    if (frameCount <= 0 || loaded == 0 || last > INT32_MAX) return MarkColumns{false, 0, 0};
    const FrameSpan run{first, static_cast<int32_t>(last)};
    if (MarkWithin(run, inMark) == kNoMark && MarkWithin(run, outMark) == kNoMark) return MarkColumns{false, 0, 0};
    const FrameSpan range = RangeOf(run, inMark, outMark);
    const double c = frameCount;
    const double k = static_cast<double>(clientWidth) + 1.0;
    const int32_t left = TruncateToInt32(range.first / c * k);
    const int32_t right = TruncateToInt32((static_cast<double>(range.last) + 1.0) / c * k);
    const bool wide = right > left || left == INT32_MAX;  // saturated: a count that shrank under the run
    return MarkColumns{true, left, wide ? right : left + 1};
}

int32_t BarColumnOf(int32_t frame, int32_t frameCount, int32_t clientWidth) {
    const double c = frameCount;
    const double k = static_cast<double>(clientWidth) + 1.0;
    return TruncateToInt32(frame / c * k);
}

namespace {

// The first frame in [lo, hi) whose line lies at or right of x; hi when
// there is none. Lines never move left as frames grow (each step of the
// mapping is a monotone rounding), so a bisection finds it.
int32_t FirstLineAtOrRightOf(int32_t x, int32_t lo, int32_t hi, int32_t frameCount, int32_t clientWidth) {
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (BarColumnOf(mid, frameCount, clientWidth) < x) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

}  // namespace

int32_t FrameAtColumn(int32_t x, int32_t frameCount, int32_t clientWidth) {
    const int32_t right = FirstLineAtOrRightOf(x, 0, frameCount, frameCount, clientWidth);
    if (right < frameCount && BarColumnOf(right, frameCount, clientWidth) == x) return right;
    if (right == 0) return 0;
    // No line at x: the first frame of the nearest line, the left one on a tie.
    const int32_t leftLine = BarColumnOf(right - 1, frameCount, clientWidth);
    const int32_t left = FirstLineAtOrRightOf(leftLine, 0, right, frameCount, clientWidth);
    if (right == frameCount) return left;
    const int64_t toLeft = int64_t{x} - leftLine;
    const int64_t toRight = int64_t{BarColumnOf(right, frameCount, clientWidth)} - x;
    return toLeft <= toRight ? left : right;
}

bool SeekFrameAtColumn(int32_t x, int32_t frameCount, int32_t clientWidth, int32_t first, uint32_t loaded,
                       int32_t* frame) {
    if (frameCount <= 0 || loaded == 0) return false;
    // In 64 bits: a run can reach past the 32-bit frame numbers only in a damaged cache.
    const int64_t runFirst = first;
    const int64_t runLast = runFirst + loaded - 1;
    int64_t under;
    if (x < 0) under = runFirst;
    else if (x >= clientWidth) under = runLast;
    else under = FrameAtColumn(x, frameCount, clientWidth);
    const int64_t shown = under < runFirst ? runFirst : under > runLast ? runLast : under;
    if (shown > INT32_MAX) return false;
    *frame = static_cast<int32_t>(shown);
    return true;
}

bool InSeekArea(int32_t x, int32_t y, int32_t clientWidth, int32_t clientHeight) {
    if (x < 0 || x >= clientWidth || y < 0 || y >= clientHeight) return false;
    if (y >= clientHeight - kBarHeight) return true;
    return y >= clientHeight - kBandHeight && x < clientWidth - kButtonCount * kButtonStep;
}
