// What the Wine benchmarks share: the performance counter in milliseconds,
// percentiles and their line, the machine's load average (figures on a
// shared machine vary with it), and a run loaded whole in the stand-in host.
#pragma once

#include "cache/preview_cache.h"
#include "host/standin_host.h"
#include "host_api/plugin_window.h"
#include "host_api/commands.h"
#include "plugin/window.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

inline double NowMs() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// The value at fraction `p` of the sorted values (nearest rank); NaN for none.
inline double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

// "p50 ... p95 ... [max ...] unit (count)", or "none".
inline std::string Spread(const std::vector<double>& v, const char* unit = "ms", bool withMax = false) {
    if (v.empty()) return "none";
    char text[128];
    if (withMax)
        std::snprintf(text, sizeof text, "p50 %7.2f  p95 %7.2f  max %7.2f %s (%zu)", Percentile(v, 0.5),
                      Percentile(v, 0.95), Percentile(v, 1.0), unit, v.size());
    else
        std::snprintf(text, sizeof text, "p50 %7.2f  p95 %7.2f %s (%zu)", Percentile(v, 0.5), Percentile(v, 0.95),
                      unit, v.size());
    return text;
}

// The 1, 5 and 15 minute load averages, as the system reports them.
inline std::string LoadAverage() {
    // Wine reads the Unix file through its drive of the root.
    FILE* file = std::fopen("Z:\\proc\\loadavg", "r");
    if (!file) return "unknown";
    char text[64] = {};
    const bool got = std::fgets(text, sizeof text, file) != nullptr;
    std::fclose(file);
    if (!got) return "unknown";
    std::string s(text);
    size_t spaces = 0, i = 0;
    for (; i < s.size() && spaces < 3; ++i) spaces += s[i] == ' ';
    return s.substr(0, i > 0 ? i - 1 : 0);
}

// A demo-pattern project whose pictures the cache holds at 1280 x 720 (it
// adds 4 to each side of the host's 1276 x 716).
inline standin::Project Project720(int frames, int framesPerSecond, int samplesPerFrame) {
    standin::Project project;
    project.frameCount = frames;
    project.width = 1276;
    project.height = 716;
    project.videoRate = framesPerSecond;
    project.videoScale = 1;
    project.samplesPerFrame = samplesPerFrame;
    project.pattern = standin::Pattern::Demo;
    return project;
}

// Loads the host's run and waits until it is whole and playable, its last
// message handled. False when it does not get there (the host says why).
inline bool LoadWholeRun(standin::StandinHost& host) {
    host.SendCommand(CMD_LOAD);
    if (!host.PumpUntil([] { return g_previewCache && !g_previewCache->loading && g_previewCache->playable; }, 600000,
                        "the load"))
        return false;
    host.PumpUntilMessage(WM_LOAD_DONE);
    host.Pump();
    return true;
}

}  // namespace bench
