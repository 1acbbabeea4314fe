// Every pixel of the picture on the screen against the host's frame, as the
// cache samples it: what a raw slot holds and what a compressed frame must
// decode to. The view at "100%" (the picture pixel for pixel).
#pragma once

#include "host/patterns.h"
#include "host/standin_host.h"
#include "playback/display.h"
#include "playback/player.h"
#include "plugin/window.h"
#include "tests/wine/playback_watch.h"
#include "tests/wine/wine_test.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace picture_checks {

// Empty when the view shows project frame `frame` of the coded pattern,
// delivered at w x h, in every pixel of its rect inside the client.
inline std::string DrawnMismatch(const standin::Image& client, int frame, int w, int h) {
    const PreviewPlayer* player = g_previewPlayer;
    if (!player || !g_previewCache) return "no player";
    const VideoMemory& video = *g_previewCache->video;
    const ViewRect r = ComputeViewRect(*player);
    if (r.width != video.width || r.height != video.height) return "not at 100%";
    const double ratio = static_cast<double>(w) / video.width;
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            const int cx = r.left + x, cy = r.top + y;
            if (cx < 0 || cy < 0 || cx >= client.width || cy >= client.height) continue;
            // Screen row y shows stored row height - 1 - y (rows bottom-up).
            const int stored = video.height - 1 - y;
            const int sx = std::min(static_cast<int>(x * ratio), w - 1);
            const int sy = std::min(static_cast<int>(stored * ratio), h - 1);
            const standin::Bgr want = standin::CodedPixel(frame, sx, sy);
            const standin::Bgr got = client.At(cx, cy);
            if (got != want)
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") of frame " +
                       std::to_string(frame) + ": " + standin::ToString(got) + ", want " + standin::ToString(want);
        }
    return "";
}

inline std::string DrawnMismatch(int frame, int w, int h) {
    const PreviewPlayer* player = g_previewPlayer;
    if (!player) return "no player";
    return DrawnMismatch(standin::CaptureClientOf(static_cast<HWND>(player->window)), frame, w, h);
}

// With --check-pictures, every picture a playback draws is compared with the
// host's (the project's w x h frames).
inline void CheckEveryPlaybackPicture(int w, int h) {
    playback_watch::g_afterDrawing = nullptr;
    if (!wine_test::CheckPictures()) return;
    playback_watch::g_afterDrawing = [w, h](int frame) {
        if (g_previewPlayer->settings->playMode != 2) CHECK_EQ(DrawnMismatch(frame, w, h), std::string());
    };
}

}  // namespace picture_checks
