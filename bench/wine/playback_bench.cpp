// Real-time playback in a real window: how well the player keeps to its
// deadlines, on each of its waits (the high-resolution timer, and the Sleep(1)
// polling forced), side by side. Plays a 300-frame run at 60 fps cached at
// 640 x 360 and at 30 fps at 1280 x 720, in a 960 x 572 client at
// "WindowSize", and loops the 60 fps run for ten passes. Also the process's
// CPU time per second of playback: the polling wakes a thousand times a
// second, the timer about once per frame. Prints figures beside the goals;
// never fails on speed.
//
// Lateness of a drawn frame: from the moment it should appear (its turn's
// start, i.e. the previous deadline) to the clock reading taken just before
// it is drawn. The wait before it counts from after the previous drawing, so
// lateness is about that drawing's time (blit) plus how far the wait itself
// ran past its length (overshoot: the sleep's granularity and pumped messages).
#include "cache/preview_cache.h"
#include "host/standin_host.h"
#include "host_api/setting_keys.h"
#include "playback/platform.h"
#include "playback/playback_observer.h"
#include "playback/player.h"
#include "playback/view_geometry.h"
#include "plugin/resource_ids.h"
#include "plugin/entry.h"
#include "plugin/settings.h"
#include "plugin/window.h"

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Scenario {
    const char* name;
    int fps;
    int hostWidth, hostHeight;  // the cache adds 4 to each side: 640 x 360, 1280 x 720
    int samplesPerFrame;        // 48 kHz
    int memoryMiB;
};

constexpr int kFrames = 300;
constexpr int kClientWidth = 960;
constexpr int kClientHeight = 572;

std::vector<PlaybackTurn> g_turns;
int g_passesWanted = 0;
uint32_t g_lastPassStart = 0;
int g_passes = 0;

void Record(const PlaybackTurn& turn) {
    if (g_turns.empty() || turn.passStart != g_lastPassStart) {
        ++g_passes;
        g_lastPassStart = turn.passStart;
    }
    g_turns.push_back(turn);
    // The last turn of the wanted pass: stop, so playback ends after its wait.
    if (g_passesWanted > 0 && g_passes == g_passesWanted &&
        turn.frame == g_previewCache->firstFrame + static_cast<int32_t>(g_previewCache->loadedCount.load()))
        StopPlayback(g_previewPlayer);
}

double Percentile(std::vector<uint32_t> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(p * (values.size() - 1) + 0.5);
    return values[index];
}

bool SetClientSize(standin::StandinHost& host, int width, int height) {
    RECT outer{}, inner{};
    GetWindowRect(host.Window(), &outer);
    GetClientRect(host.Window(), &inner);
    const int dx = (outer.right - outer.left) - inner.right;
    const int dy = (outer.bottom - outer.top) - inner.bottom;
    SetWindowPos(host.Window(), nullptr, 0, 0, width + dx, height + dy, SWP_NOMOVE | SWP_NOZORDER);
    host.PumpFor(100);
    const SIZE size = host.ClientSize();
    return size.cx == width && size.cy == height;
}

struct PassFigures {
    int drawn = 0, dropped = 0, empty = 0;
    std::vector<uint32_t> lateness, blit;
    std::vector<uint32_t> overshoot;  // the wait's own lateness: what the timer and the pump add
};

PassFigures Summarise(const std::vector<PlaybackTurn>& turns) {
    PassFigures f;
    const PlaybackTurn* previous = nullptr;
    for (const PlaybackTurn& t : turns) {
        // The previous turn waited its time left, counted from after its drawing.
        if (previous && !previous->late && t.passStart == previous->passStart)
            f.overshoot.push_back(t.began - (previous->drawn + (previous->deadline - previous->began)));
        previous = &t;
        if (t.late) {
            ++f.dropped;
        } else if (t.drew) {
            ++f.drawn;
            f.lateness.push_back(t.began - t.target);
            f.blit.push_back(t.drawn - t.began);
        } else {
            ++f.empty;  // the last turn of a pass draws nothing
        }
    }
    return f;
}

// What one playback (and, for the loop, ten passes) gave on one wait.
struct WaitFigures {
    PassFigures pass;
    uint32_t length = 0;     // the pass, ms
    double cpuPerSecond = 0;  // ms of the process's CPU time per second of playback
    bool looped = false;
    PassFigures loop;
    double loopRate = 0;
    int loopPasses = 0;
};

// The process's CPU time, user and kernel, in ms. (Under Wine the wine
// server's own work for each call is not in it.)
double ProcessCpuMs() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    auto ms = [](const FILETIME& t) {
        return ((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000.0;
    };
    return ms(kernel) + ms(user);
}

WaitFigures Play(standin::StandinHost& host, bool polling, bool loopToo) {
    WaitFigures w;
    ForcePolling(polling);
    g_playbackObserver = Record;
    g_turns.clear();
    g_passes = 0;
    g_passesWanted = 0;
    const double cpuBefore = ProcessCpuMs();
    host.SendCommand(CMD_PLAY);
    const uint32_t end = timeGetTime();
    w.pass = Summarise(g_turns);
    w.length = end - g_turns.front().passStart;
    w.cpuPerSecond = (ProcessCpuMs() - cpuBefore) * 1000.0 / w.length;

    if (loopToo) {
        g_turns.clear();
        g_passes = 0;
        g_passesWanted = 10;
        g_settings.playLoop = true;
        host.SendCommand(CMD_PLAY);
        const uint32_t loopEnd = timeGetTime();
        g_settings.playLoop = false;
        w.looped = true;
        w.loop = Summarise(g_turns);
        w.loopPasses = g_passes;
        w.loopRate = 10.0 * kFrames * 1000.0 / (loopEnd - g_turns.front().passStart);
    }
    g_playbackObserver = nullptr;
    ForcePolling(false);
    host.PumpFor(100);
    return w;
}

void Row(const char* what, const std::string& timer, const std::string& polling) {
    std::printf("  %-34s %-18s %-18s\n", what, timer.c_str(), polling.c_str());
}

std::string Pair(double a, double b, const char* format = "%.0f / %.0f") {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

bool Run(const Scenario& s, bool loopToo) {
    standin::Project project;
    project.frameCount = kFrames;
    project.width = s.hostWidth;
    project.height = s.hostHeight;
    project.videoRate = s.fps;
    project.videoScale = 1;
    project.samplesPerFrame = s.samplesPerFrame;
    project.pattern = standin::Pattern::Demo;
    standin::StandinHost host(project);
    host.SetSetting(setting_keys::kUseMemory, s.memoryMiB);
    host.SetSetting(setting_keys::kViewSize, kViewFit);
    host.SetSetting(setting_keys::kPlayMode, 0);
    host.SetSetting(setting_keys::kPlayLoop, 0);
    host.Attach(GetFilterTableRecord());
    if (!host.Start()) {
        std::printf("%s: the host did not start: %s\n", s.name, host.Error().c_str());
        return false;
    }
    if (!SetClientSize(host, kClientWidth, kClientHeight)) {
        std::printf("%s: client is %ldx%ld, not %dx%d\n", s.name, host.ClientSize().cx, host.ClientSize().cy,
                    kClientWidth, kClientHeight);
        return false;
    }
    host.SendCommand(CMD_LOAD);
    if (!host.PumpUntil([] { return g_previewCache && !g_previewCache->loading && g_previewCache->playable; },
                        300000, "the load")) {
        return false;
    }
    host.PumpFor(100);
    const VideoMemory& video = *g_previewCache->video;
    if (g_previewCache->loadedCount != static_cast<uint32_t>(kFrames)) {
        std::printf("%s: loaded %u frames, not %d\n", s.name, g_previewCache->loadedCount.load(), kFrames);
        return false;
    }
    const double period = 1000.0 / s.fps;
    std::printf("\n%s: %d frames at %d fps (period %.2f ms), cached %dx%d, client %dx%d at WindowSize\n", s.name,
                kFrames, s.fps, period, video.width, video.height, kClientWidth, kClientHeight);

    const WaitFigures t = Play(host, false, loopToo);
    const WaitFigures p = Play(host, true, loopToo);
    auto p50 = [](const std::vector<uint32_t>& v) { return Percentile(v, 0.5); };
    auto p95 = [](const std::vector<uint32_t>& v) { return Percentile(v, 0.95); };
    Row("", WaitsOnTimer() ? "timer" : "timer (refused!)", "Sleep(1)");
    Row("drawn / dropped (goal: 0 dropped)", Pair(t.pass.drawn, t.pass.dropped), Pair(p.pass.drawn, p.pass.dropped));
    Row("lateness ms p50 / p95 (goal <2)", Pair(p50(t.pass.lateness), p95(t.pass.lateness)),
        Pair(p50(p.pass.lateness), p95(p.pass.lateness)));
    Row("  of which drawing ms p50 / p95", Pair(p50(t.pass.blit), p95(t.pass.blit)),
        Pair(p50(p.pass.blit), p95(p.pass.blit)));
    Row("  and the wait's overshoot p50 / p95", Pair(p50(t.pass.overshoot), p95(t.pass.overshoot)),
        Pair(p50(p.pass.overshoot), p95(p.pass.overshoot)));
    char ideal[64];
    std::snprintf(ideal, sizeof ideal, "pass ms (%d periods: %.0f ms)", kFrames, kFrames * period);
    Row(ideal, Pair(t.length, t.length - kFrames * period, "%.0f (%+.0f)"),
        Pair(p.length, p.length - kFrames * period, "%.0f (%+.0f)"));
    Row("CPU ms per s of playback", Pair(t.cpuPerSecond, 0, "%.1f"), Pair(p.cpuPerSecond, 0, "%.1f"));
    if (loopToo) {
        char looped[64];
        std::snprintf(looped, sizeof looped, "looped %d passes: fps (goal %d)", t.loopPasses, s.fps);
        Row(looped, Pair(t.loopRate, 0, "%.3f"), Pair(p.loopRate, 0, "%.3f"));
        Row("  drawn / dropped", Pair(t.loop.drawn, t.loop.dropped), Pair(p.loop.drawn, p.loop.dropped));
        Row("  lateness ms p50 / p95", Pair(p50(t.loop.lateness), p95(t.loop.lateness)),
            Pair(p50(p.loop.lateness), p95(p.loop.lateness)));
    }
    std::fflush(stdout);
    return true;
}

}  // namespace

int main() {
    const Scenario scenarios[] = {
        {"60 fps, 640x360", 60, 636, 356, 800, 256},
        {"30 fps, 1280x720", 30, 1276, 716, 1600, 1024},
    };
    bool ok = Run(scenarios[0], true);
    ok = Run(scenarios[1], false) && ok;
    return ok ? 0 : 1;
}
