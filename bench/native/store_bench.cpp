// The raw store and the compact store side by side, in one run, on real
// footage: a host that serves a clip's frames (looped; it copies each, the
// least a real host does) fills a cache through the loader at a memory limit,
// once raw and once compact. Printed per clip: frames held, frames per GiB
// and their ratio, the load's frames per second (host copies included, its
// render not), and the time to get a frame's pixels when shown (p50, p95;
// the slot's address raw, a decode compact), every frame checked exact.
// The clips come from tools/clips.sh (build/clips/<name>_<w>x<h>.bgr).
//   tools/clips.sh && cmake --build build --target store_bench && build/store_bench [clips] [--limit MiB]
#include "cache/loader.h"
#include "cache/loader_thread_posix.h"
#include "cache/page_memory_posix.h"
#include "cache/preview_cache.h"
#include "cache/resample.h"
#include "host_api/host_services.h"
#include "host_api/plugin_window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kProjectFrames = 1000000;  // the clip looped: the memory, not the project, ends a run
constexpr int kChannels = 2, kSamples = 1470;

struct Clip {
    int width = 0, height = 0, frames = 0;
    std::vector<unsigned char> bytes;
    const unsigned char* Frame(int f) const {
        return bytes.data() + static_cast<size_t>(f % frames) * static_cast<size_t>(width) * height * 3;
    }
};
Clip g_clip;

int IsEditing(EditHandle) { return 1; }
int FrameCount(EditHandle) { return kProjectFrames; }
int SourceInfoOf(EditHandle, SourceInfo* info) {
    std::memset(info, 0, sizeof *info);
    info->videoRate = 30;
    info->videoScale = 1;
    info->audioChannels = kChannels;
    return 1;
}
int Pixels(EditHandle, int frame, void* pixels, int* width, int* height) {
    if (!pixels) {
        *width = g_clip.width;
        *height = g_clip.height;
    } else {
        std::memcpy(pixels, g_clip.Frame(frame), static_cast<size_t>(g_clip.width) * g_clip.height * 3);
    }
    return 1;
}
int Audio(EditHandle, int frame, short* samples) {
    if (samples) std::memset(samples, frame, size_t{kChannels} * kSamples * 2);
    return kSamples;
}

bool SizeFromName(const std::string& path, int& w, int& h) {
    const size_t under = path.rfind('_');
    return under != std::string::npos && std::sscanf(path.c_str() + under + 1, "%dx%d.bgr", &w, &h) == 2 && w > 0 &&
           h > 0;
}

bool ReadClip(const std::string& path) {
    g_clip = Clip{};
    if (!SizeFromName(path, g_clip.width, g_clip.height)) return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    const size_t frameBytes = static_cast<size_t>(g_clip.width) * g_clip.height * 3;
    g_clip.frames = static_cast<int>(static_cast<size_t>(size) / frameBytes);
    g_clip.bytes.resize(static_cast<size_t>(g_clip.frames) * frameBytes);
    const bool read = std::fread(g_clip.bytes.data(), 1, g_clip.bytes.size(), f) == g_clip.bytes.size();
    std::fclose(f);
    return read && g_clip.frames > 0;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct Result {
    uint32_t held = 0;
    double loadFps = 0;
    double showP50 = 0, showP95 = 0;  // ms to a frame's pixels
    uint64_t bytesUsed = 0;
    bool exact = true;
};

Result Measure(FilterTable& table, uint64_t limit, bool compact) {
    PreviewCache cache;
    cache.memoryLimit = limit;
    cache.compactFrames = compact;
    Result r;
    const auto start = Clock::now();
    StartLoading(cache, &table, nullptr, ReadRunFigures(&table, nullptr), 0, 0xFFFFFFFFu);
    WaitForPostedMessage(WM_LOAD_DONE);
    StopLoading(cache);
    TakePostedMessages();
    const std::chrono::duration<double> took = Clock::now() - start;
    r.held = cache.loadedCount.load();
    r.loadFps = r.held / took.count();
    r.bytesUsed = cache.video->BytesUsed(r.held);
    VideoMemory& video = *cache.video;
    std::vector<unsigned char> want(static_cast<size_t>(video.frameSize));
    std::vector<double> ms;
    for (uint32_t k = 0; k < r.held; ++k) {
        const auto before = Clock::now();
        const unsigned char* pixels = video.Picture(k);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        // What the raw store would hold: the clip's frame as sampled.
        ResampleFrame(want.data(), g_clip.Frame(static_cast<int>(k)), video.width, video.height, g_clip.width,
                      g_clip.height);
        if (!pixels || std::memcmp(pixels, want.data(), want.size()) != 0) r.exact = false;
    }
    r.showP50 = Percentile(ms, 0.50);
    r.showP95 = Percentile(ms, 0.95);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> clips;
    uint64_t limitMiB = 1024;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc)
            limitMiB = std::strtoull(argv[++i], nullptr, 10);
        else
            clips.push_back(argv[i]);
    }
    if (clips.empty())
        clips = {"build/clips/camera_768x576.bgr", "build/clips/camera_1920x1080.bgr",
                 "build/clips/animation_720x528.bgr", "build/clips/animation_1920x1080.bgr"};
    HostServices services{};
    services.IsEditing = IsEditing;
    services.GetFrameCount = FrameCount;
    services.GetSourceInfo = SourceInfoOf;
    services.GetFilteredPixels = Pixels;
    services.GetFilteredAudio = Audio;
    FilterTable table{};
    table.services = &services;
    table.window = &table;

    const uint64_t limit = limitMiB << 20;
    std::printf("limit %llu MiB, quality 100, one load each, the clip looped\n",
                static_cast<unsigned long long>(limitMiB));
    std::printf("%-40s %-8s %7s %9s %7s %9s %9s %9s %6s\n", "clip", "store", "held", "per GiB", "ratio", "load fps",
                "show p50", "show p95", "exact");
    int failures = 0;
    for (const std::string& path : clips) {
        if (!ReadClip(path)) {
            std::fprintf(stderr, "%s: cannot read (run tools/clips.sh)\n", path.c_str());
            ++failures;
            continue;
        }
        const Result raw = Measure(table, limit, false);
        const Result compact = Measure(table, limit, true);
        const double gib = static_cast<double>(limit) / (1u << 30);
        for (const auto& [name, r] : {std::pair<const char*, const Result&>{"raw", raw}, {"compact", compact}}) {
            std::printf("%-40s %-8s %7u %9.0f %6.2fx %9.1f %7.3f ms %7.3f ms %6s\n", path.c_str(), name, r.held,
                        r.held / gib, raw.held ? static_cast<double>(r.held) / raw.held : 0.0, r.loadFps, r.showP50,
                        r.showP95, r.exact ? "yes" : "NO");
            if (!r.exact) ++failures;
        }
    }
    std::printf("load fps: the loader with a host that copies its frames (no render): compact adds the encode.\n"
                "show: the time to a frame's pixels on one thread (raw: its slot; compact: a decode).\n");
    return failures == 0 ? 0 : 1;
}
