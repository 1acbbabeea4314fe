// Scrubbing beside stepping, in one run: a 1280 x 720 run (cached at
// 1284 x 724) fitted into a 960 x 540 video area, as a user scrubs it. For
// each mouse move along the position bar, the time from the move's message to
// its frame on the screen; for each arrow-key step, the same. "On the screen"
// is a pixel read back from the window, which waits for the display to have
// drawn what came before it. Also a burst of moves queued at once, as a fast
// hand makes them: how long until the last is shown, and how many frames were
// drawn for it. Figures only; never fails on speed.
#include "bench/wine/bench_support.h"
#include "cache/preview_cache.h"
#include "host/standin_host.h"
#include "host_api/setting_keys.h"
#include "playback/view_geometry.h"
#include "plugin/entry.h"
#include "plugin/resource_ids.h"
#include "plugin/window.h"
#include "host_api/plugin_window.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using bench::NowMs;
using bench::Percentile;

constexpr int kFrames = 120;

// Milliseconds from the message to a pixel of the picture read back.
double Timed(const standin::StandinHost& host, const std::function<void()>& act) {
    const double start = NowMs();
    act();
    host.ClientPixel(480, 270);
    return NowMs() - start;
}

void Print(const char* what, const std::vector<double>& ms) {
    std::printf("  %-34s %5zu   p50 %6.2f ms   p95 %6.2f ms   max %6.2f ms\n", what, ms.size(), Percentile(ms, 0.5),
                Percentile(ms, 0.95), Percentile(ms, 1.0));
}

}  // namespace

int main() {
    standin::Project project;
    project.frameCount = kFrames;
    project.width = 1280;
    project.height = 720;
    standin::StandinHost host(project);
    host.Attach(GetFilterTableRecord());
    host.SetSetting(setting_keys::kUseMemory, 400);  // the whole run in one block
    if (!host.Start()) return 1;
    host.ResizeClient(960, 540 + kBandHeight);
    const double loadStart = NowMs();
    if (!bench::LoadWholeRun(host)) return 1;
    const SIZE client = host.ClientSize();
    std::printf("scrub: %u frames of %d x %d loaded in %.0f ms, shown fitted in a %ld x %ld client\n",
                g_previewCache->loadedCount.load(), g_previewCache->video->width, g_previewCache->video->height,
                NowMs() - loadStart, client.cx, client.cy - kBandHeight);
    if (g_previewCache->loadedCount.load() != kFrames) return 1;

    const int y = static_cast<int>(client.cy) - 1;
    std::vector<double> press, moves, steps;
    for (int round = 0; round < 3; ++round) {
        press.push_back(Timed(host, [&] { host.SendMouse(WM_LBUTTONDOWN, 0, y, MK_LBUTTON); }));
        // Back and forth across the bar, a new frame at every move.
        for (int i = 1; i < 2 * kFrames; ++i) {
            const int frame = i < kFrames ? i : 2 * kFrames - 1 - i;
            const int x = BarColumnOf(frame, kFrames, static_cast<int>(client.cx));
            moves.push_back(Timed(host, [&] { host.SendMouse(WM_MOUSEMOVE, x, y, MK_LBUTTON); }));
        }
        host.SendMouse(WM_LBUTTONUP, 0, y);
        host.SendKey(VK_HOME);
        for (int i = 1; i < kFrames; ++i) steps.push_back(Timed(host, [&] { host.SendKey(VK_RIGHT); }));
    }
    std::printf("  %-34s %5s\n", "from the message to the screen", "count");
    Print("a press on the bar", press);
    Print("a mouse move while scrubbing", moves);
    Print("an arrow-key step", steps);

    // A burst: every frame's move queued before the window handles any.
    host.SendMouse(WM_LBUTTONDOWN, 0, y, MK_LBUTTON);
    host.ResetCounts();
    const double burst = Timed(host, [&] {
        for (int frame = 1; frame < kFrames; ++frame)
            host.PostMouse(WM_MOUSEMOVE, BarColumnOf(frame, kFrames, static_cast<int>(client.cx)), y, MK_LBUTTON);
        host.Pump();
    });
    const int asked = host.Counts().frameCount;
    host.SendMouse(WM_LBUTTONUP, 0, y);
    std::printf("  a burst of %d moves: the last on the screen after %.2f ms; the host asked %d times for the "
                "frame count (a move that draws asks twice: for its column, and for the bar it draws)\n",
                kFrames - 1, burst, asked);
    host.SendExit();
    return 0;
}
