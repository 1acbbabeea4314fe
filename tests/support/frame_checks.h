// What a cached slot must hold after a load from a host that serves the coded
// pattern: the checks the native loader tests, the Wine cache test and the
// storm share. No windows.h here.
#pragma once

#include "cache/memory_store.h"
#include "host/patterns.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace frame_checks {

// Empty when the width x height slot holds project frame `frame`, delivered
// by the host at w x h, as the cache samples it with one ratio r = w / width:
// pixel (x, y) from source (trunc(x r), trunc(y r)), both kept inside the
// source. Black when the host gave no picture (w or h not above 0).
inline std::string PictureMismatch(const unsigned char* slot, int width, int height, int w, int h, int frame) {
    const double r = static_cast<double>(w) / width;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int sx = std::min(static_cast<int>(x * r), w - 1);
            const int sy = std::min(static_cast<int>(y * r), h - 1);
            const standin::Bgr want = w > 0 && h > 0 ? standin::CodedPixel(frame, sx, sy) : standin::Bgr{};
            const unsigned char* p = slot + (static_cast<size_t>(y) * width + x) * 3;
            const standin::Bgr got{p[0], p[1], p[2]};
            if (got != want)
                return "frame " + std::to_string(frame) + " pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                       "): got " + standin::ToString(got) + ", want " + standin::ToString(want);
        }
    return "";
}

// Empty when the slot of frameSize samples holds the frame's first
// perChannel samples of each channel, interleaved, and silence behind them.
inline std::string SamplesMismatch(const short* slot, int frameSize, int channels, int frame, int perChannel) {
    const int64_t given = std::max(0, perChannel) * int64_t{channels};
    for (int i = 0; i < frameSize; ++i) {
        const short want = i < given ? standin::CodedSample(frame, i % channels) : 0;
        if (slot[i] != want)
            return "frame " + std::to_string(frame) + " sample " + std::to_string(i) + ": got " +
                   std::to_string(slot[i]) + ", want " + std::to_string(want);
    }
    return "";
}

// The same, for slot `slot` of a store.
inline std::string PictureMismatch(const VideoMemory& video, uint32_t slot, int frame, int w, int h) {
    const unsigned char* p = video.FrameAt(slot);
    if (!p) return "no slot " + std::to_string(slot);
    const std::string wrong = PictureMismatch(p, video.width, video.height, w, h, frame);
    return wrong.empty() ? wrong : "slot " + std::to_string(slot) + ", " + wrong;
}

inline std::string SamplesMismatch(const AudioMemory& audio, uint32_t slot, int frame, int perChannel) {
    const short* s = audio.FrameAt(slot);
    if (!s) return "no slot " + std::to_string(slot);
    const std::string wrong = SamplesMismatch(s, audio.frameSize, audio.channels, frame, perChannel);
    return wrong.empty() ? wrong : "slot " + std::to_string(slot) + ", " + wrong;
}

}  // namespace frame_checks
