// Pictures past one block beside one block, in one run: the same project
// (300 frames of 640 x 480 at 60 fps, cached at 644 x 484, a 300 MB limit)
// loaded once as one block and once in a paging-file section (the test
// build's allocator refuses blocks above 16 MiB), each loaded twice (fresh
// memory, then the memory kept), then played at 60 fps. Prints the loader's
// frames per second, drops and lateness of the pass, and the address space
// held in mapped views. Figures only; never fails on speed.
//
// Wine backs a paging-file section with a deleted file in its server folder
// (under /tmp, on disk here): a first write to a page of it costs a page of
// that file, and each window mapped anew faults its pages in from that file
// again. A gap between the columns is that cost; Windows keeps such a section
// resident like the block's memory, and a view of it costs no more than a
// mapping.
//
// Then what the loader's backing of each slot before it is written costs
// (cache/page_backing.h): a 1280 x 720 slot in a fresh section, backed and
// filled beside filled alone, and backed again once it has its pages.
#include "bench/wine/bench_support.h"
#include "cache/page_backing.h"
#include "cache/page_memory_guarded.h"
#include "cache/preview_cache.h"
#include "host/standin_host.h"
#include "host_api/setting_keys.h"
#include "playback/playback_observer.h"
#include "playback/player.h"
#include "playback/view_geometry.h"
#include "plugin/entry.h"
#include "plugin/resource_ids.h"
#include "plugin/window.h"
#include "tests/wine/address_space.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using bench::NowMs;

constexpr int kFrames = 300;

std::vector<PlaybackTurn> g_turns;
uint64_t g_mostMapped = 0;

void Record(const PlaybackTurn& turn) {
    g_turns.push_back(turn);
    // Now and then only: the walk of the address space takes time of its own.
    if (g_turns.size() % 50 == 0) g_mostMapped = std::max(g_mostMapped, MappedBytes());
}

uint32_t Percentile(std::vector<uint32_t> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * (values.size() - 1) + 0.5)];
}

struct Figures {
    double firstFps = 0, againFps = 0;
    int drawn = 0, dropped = 0;
    uint32_t lateMedian = 0, lateP95 = 0, lateMax = 0;
    uint64_t mappedLoading = 0, mappedPlaying = 0;
    bool section = false;
};

// Loads the run through the load command; frames per second, and the most
// address space held in views while it ran (sampled as the window pumps).
double Load(standin::StandinHost& host, uint64_t baseline, uint64_t& mostMapped) {
    const DWORD start = GetTickCount();
    host.SendCommand(CMD_LOAD);
    host.PumpUntil(
        [&] {
            mostMapped = std::max(mostMapped, MappedBytes() - baseline);
            return g_previewCache && !g_previewCache->loading && g_previewCache->playable;
        },
        600000, "the load");
    const DWORD took = GetTickCount() - start;
    return took ? g_previewCache->loadedCount.load() * 1000.0 / took : 0.0;
}

bool Run(bool sectionPath, Figures& f) {
    standin::Project project;
    project.frameCount = kFrames;
    project.width = 640;
    project.height = 480;
    project.videoRate = 60;
    project.samplesPerFrame = 800;
    project.pattern = standin::Pattern::Demo;
    standin::StandinHost host(project);
    host.SetSetting(setting_keys::kUseMemory, 300);
    host.SetSetting(setting_keys::kViewSize, 2);  // 100%
    host.SetSetting(setting_keys::kPlayMode, 0);
    host.SetSetting(setting_keys::kPlayLoop, 0);
    host.Attach(GetFilterTableRecord());
    RefuseBlocksAbove(sectionPath ? size_t{16} << 20 : SIZE_MAX);
    if (!host.Start()) {
        std::printf("the host did not start: %s\n", host.Error().c_str());
        return false;
    }
    host.SendCommand(CMD_VIEW_100);
    host.PumpFor(200);
    const uint64_t baseline = MappedBytes();
    f.firstFps = Load(host, baseline, f.mappedLoading);
    f.againFps = Load(host, baseline, f.mappedLoading);
    RefuseBlocksAbove(SIZE_MAX);
    f.section = g_previewCache->video->block.section != nullptr;
    if (g_previewCache->loadedCount != static_cast<uint32_t>(kFrames)) {
        std::printf("loaded %u frames, not %d\n", g_previewCache->loadedCount.load(), kFrames);
        return false;
    }
    host.PumpFor(200);
    g_turns.clear();
    g_mostMapped = 0;
    g_playbackObserver = Record;
    host.SendCommand(CMD_PLAY);
    g_playbackObserver = nullptr;
    f.mappedPlaying = std::max(g_mostMapped, MappedBytes()) - baseline;
    std::vector<uint32_t> lateness;
    for (const PlaybackTurn& t : g_turns) {
        if (t.late) ++f.dropped;
        else if (t.drew) {
            ++f.drawn;
            lateness.push_back(t.began - t.target);
        }
    }
    f.lateMedian = Percentile(lateness, 0.5);
    f.lateP95 = Percentile(lateness, 0.95);
    f.lateMax = Percentile(lateness, 1.0);
    host.SendExit();
    return true;
}

// Milliseconds per slot to fill kSlots fresh slots of a new section, each
// backed first or not; with `again`, then to back the same slots once more.
bool FillSlots(bool backFirst, double& fillMs, double* againMs) {
    constexpr size_t kSlotBytes = 1284 * 724 * 3;  // 1280 x 720 at full quality
    constexpr int kSlots = 16;
    HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT, 0,
                                        static_cast<DWORD>(kSlots * kSlotBytes), nullptr);
    auto* view = section ? static_cast<unsigned char*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
    bool ok = view != nullptr;
    double start = NowMs();
    for (int k = 0; ok && k < kSlots; ++k) {
        unsigned char* slot = view + k * kSlotBytes;
        ok = !backFirst || BackPages(slot, kSlotBytes);
        if (ok) std::memset(slot, k, kSlotBytes);
    }
    fillMs = (NowMs() - start) / kSlots;
    if (ok && againMs) {
        start = NowMs();
        for (int k = 0; ok && k < kSlots; ++k) ok = BackPages(view + k * kSlotBytes, kSlotBytes);
        *againMs = (NowMs() - start) / kSlots;
    }
    if (view) UnmapViewOfFile(view);
    if (section) CloseHandle(section);
    if (!ok) std::printf("no section of %d slots, or its pages not backed\n", kSlots);
    return ok;
}

}  // namespace

int main() {
    Figures block, section;
    if (!Run(false, block) || !Run(true, section)) return 1;
    std::printf("%d frames of 640x480 (644x484 cached, 0.89 MB each), a 300 MB limit, played at 60 fps at 100%%\n",
                kFrames);
    std::printf("%-34s %14s %14s\n", "", "one block", "section");
    std::printf("%-34s %14s %14s\n", "memory held", block.section ? "section" : "block",
                section.section ? "section" : "block");
    std::printf("%-34s %14.0f %14.0f\n", "loader frames/s, fresh memory", block.firstFps, section.firstFps);
    std::printf("%-34s %14.0f %14.0f\n", "loader frames/s, memory kept", block.againFps, section.againFps);
    std::printf("%-34s %14d %14d\n", "60 fps pass: drawn", block.drawn, section.drawn);
    std::printf("%-34s %14d %14d\n", "60 fps pass: dropped", block.dropped, section.dropped);
    std::printf("%-34s %5u/%3u/%4u %5u/%3u/%4u\n", "lateness ms median/p95/max", block.lateMedian, block.lateP95,
                block.lateMax, section.lateMedian, section.lateP95, section.lateMax);
    std::printf("%-34s %14.1f %14.1f\n", "views held while loading, MiB", block.mappedLoading / 1048576.0,
                section.mappedLoading / 1048576.0);
    std::printf("%-34s %14.1f %14.1f\n", "views held while playing, MiB", block.mappedPlaying / 1048576.0,
                section.mappedPlaying / 1048576.0);
    std::printf("A gap between the columns is Wine's: it backs a section with a file in its server folder; a\n"
                "first write to a page costs a page of that file, and each window mapped anew faults its pages\n"
                "in from it again. Windows keeps the section resident like the block.\n");
    // The fastest of three rounds, the two ways taking turns: the first
    // section of a process costs more, and the machine may be busy.
    double filled = 1e9, backedAndFilled = 1e9, backedAgain = 1e9;
    for (int round = 0; round < 3; ++round) {
        double f = 0, b = 0, a = 0;
        if (!FillSlots(false, f, nullptr) || !FillSlots(true, b, &a)) return 1;
        filled = std::min(filled, f);
        backedAndFilled = std::min(backedAndFilled, b);
        backedAgain = std::min(backedAgain, a);
    }
    std::printf("\nA 1280x720 slot (1284x724 cached, 681 pages) in a fresh section, per slot:\n");
    std::printf("%-44s %8.3f ms\n", "filled", filled);
    std::printf("%-44s %8.3f ms\n", "backed, then filled (the loader's way)", backedAndFilled);
    std::printf("%-44s %8.3f ms\n", "backed again, its pages held", backedAgain);
    return 0;
}
