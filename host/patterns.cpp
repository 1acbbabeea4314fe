/*
 * Builds whole frames from per-element pure functions: RenderPixels writes three bytes per pixel,
 * row by row, and RenderSamples writes one short per channel, sample by sample, choosing the coded
 * or the demo generator for each. The demo picture gives priority to the frame-number digits, then
 * the moving box, then the gradient.
 */
#include "host/patterns.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ostream>

namespace standin {

std::string ToString(const Bgr& c) {
    return "(b=" + std::to_string(c.b) + ",g=" + std::to_string(c.g) + ",r=" + std::to_string(c.r) + ")";
}

std::ostream& operator<<(std::ostream& out, const Bgr& c) { return out << ToString(c); }

namespace {

// Digits 0-9, 3 x 5, top row first, bit 2 = left column.
constexpr uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

// Is (x, top) on a stroke of the frame number drawn at the top left?
bool OnFrameNumber(int frame, int x, int top, int height) {
    // The digits grow with the picture. At height 240 the scale is 4, so the margin is 8 and the
    // text fills rows 8 to 27 from the top. Below height 120 the scale stays 1.
    const int scale = std::max(1, height / 60);
    const int margin = 2 * scale;
    if (top < margin || top >= margin + 5 * scale || x < margin) return false;
    char text[16];
    int n = 0;
    unsigned value = static_cast<unsigned>(frame < 0 ? -static_cast<long long>(frame) : frame);
    do {
        text[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value && n < 12);
    const int cell = 4 * scale;  // 3 columns and a gap
    const int index = (x - margin) / cell;
    if (index >= n) return false;
    // Each cell is four scaled columns, and the fourth is the gap, which is never ink. With scale
    // 4, x = 33 is 25 past the margin, which lands in cell 25 / 16 = 1 and column 9 / 4 = 2.
    const int column = (x - margin) % cell / scale;
    if (column >= 3) return false;
    const int digit = text[n - 1 - index] - '0';
    const int row = (top - margin) / scale;
    return (kDigits[digit][row] >> (2 - column)) & 1;
}

}  // namespace

Bgr DemoPixel(int frame, int x, int y, int width, int height, int framesPerLap) {
    if (width <= 0 || height <= 0) return Bgr{};
    const int top = height - 1 - y;  // delivery order is bottom row first
    if (OnFrameNumber(frame, x, top, height)) return Bgr{0, 0, 0};
    const int box = std::max(4, height / 4);
    const int lap = std::max(1, framesPerLap);
    // The double modulo keeps the phase in 0 to lap - 1 even for negative frames: frame -1 with
    // lap 30 gives 29.
    const int phase = ((frame % lap) + lap) % lap;
    const int travel = std::max(0, width - box);
    // The left edge goes from 0 at phase 0 to width - box at the last phase. At 320 x 240 with lap
    // 30, box is 60, and phase 15 puts it at 15 * 260 / 29 = 134.
    const int left = lap > 1 ? static_cast<int>(static_cast<long long>(phase) * travel / (lap - 1)) : 0;
    const int boxTop = (height - box) / 2;
    if (x >= left && x < left + box && top >= boxTop && top < boxTop + box) return Bgr{255, 255, 255};
    // Red rises with x and green with the distance from the top, each from 0 to 255 across the
    // picture, while blue stays at 160.
    const int r = static_cast<int>(static_cast<long long>(x) * 255 / std::max(1, width - 1));
    const int g = static_cast<int>(static_cast<long long>(top) * 255 / std::max(1, height - 1));
    return Bgr{160, static_cast<uint8_t>(g), static_cast<uint8_t>(r)};
}

short DemoSample(int64_t sample, int channel, double sampleRate) {
    if (sampleRate <= 0.0) return 0;
    const double kPi = 3.14159265358979323846;
    const double frequency = channel % 2 == 0 ? 440.0 : 660.0;
    // Time comes from the absolute sample rather than the frame, so the tone runs on without a
    // seam from one frame to the next.
    const double t = static_cast<double>(sample) / sampleRate;
    return static_cast<short>(8000.0 * std::sin(2.0 * kPi * frequency * t));
}

void RenderPixels(Pattern pattern, int frame, int width, int height, int framesPerLap, uint8_t* out) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Both patterns take y in delivery order, so the buffer fills bottom row first with no
            // flipping. out must hold width * height * 3 bytes.
            const Bgr c = pattern == Pattern::Coded ? CodedPixel(frame, x, y)
                                                    : DemoPixel(frame, x, y, width, height, framesPerLap);
            *out++ = c.b;
            *out++ = c.g;
            *out++ = c.r;
        }
}

void RenderSamples(Pattern pattern, int frame, int64_t firstSample, int count, int channels, double sampleRate,
                   bool placed, short* out) {
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c) {
            const int64_t sample = firstSample + i;
            // out must hold count * channels shorts, interleaved sample by sample.
            if (pattern == Pattern::Demo) *out++ = DemoSample(sample, c, sampleRate);
            else *out++ = placed ? PlacedSample(sample, c) : CodedSample(frame, c);
        }
}

}  // namespace standin
