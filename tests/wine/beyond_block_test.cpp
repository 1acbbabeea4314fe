// Pictures beyond one block, in the stand-in host: when the page allocator
// refuses the limit in one block, the plug-in holds it in a section of the
// paging file mapped a window at a time. The test build's allocator is told
// to refuse blocks above a size (in a 32-bit process the system refuses for
// real); every view it maps ends at an inaccessible page, as every block does.
#include "cache/memory_block.h"
#include "cache/page_memory_guarded.h"
#include "cache/preview_cache.h"
#include "host/standin_host.h"
#include "host_api/plugin_window.h"
#include "host_api/setting_keys.h"
#include "playback/display.h"
#include "playback/playback_observer.h"
#include "playback/player.h"
#include "plugin/entry.h"
#include "plugin/resource_ids.h"
#include "plugin/settings.h"
#include "plugin/window.h"
#include "tests/wine/address_space.h"
#include "tests/wine/information_box.h"
#include "tests/wine/storm_support.h"
#include "tests/wine/wine_test.h"

#include <windows.h>

#include <cstdio>
#include <string>

using standin::Bgr;
using standin::Project;
using standin::StandinHost;

namespace {

// A 640 x 480 frame at full quality: slots of 644 x 484 x 3 bytes, 71 to a window.
constexpr uint32_t kSlot = 644 * 484 * 3;
constexpr uint32_t kPerWindow = static_cast<uint32_t>(kWindowBytes / kSlot);
// What one window may hold of the address space: its slots, the view's start
// aligned down to the allocation granularity, and the guard behind it.
constexpr uint64_t kWindowBound = uint64_t{kPerWindow} * kSlot + 2 * 64 * 1024;

// Blocks above `bytes` are refused for as long as it lives; sections are not.
struct BlocksRefusedAbove {
    explicit BlocksRefusedAbove(size_t bytes) { RefuseBlocksAbove(bytes); }
    ~BlocksRefusedAbove() { RefuseBlocksAbove(SIZE_MAX); }
    BlocksRefusedAbove(const BlocksRefusedAbove&) = delete;
    BlocksRefusedAbove& operator=(const BlocksRefusedAbove&) = delete;
};

Project Frames640(int frameCount, int rate) {
    Project p;
    p.frameCount = frameCount;
    p.width = 640;
    p.height = 480;
    p.videoRate = rate;
    return p;
}

// A hang guard only: an emulated 32-bit load of 2803 frames takes minutes.
constexpr unsigned kLoadGuardMs = 20 * 60 * 1000;

bool LoadFinished() { return g_previewCache && !g_previewCache->loading && !g_previewCache->loaderThread; }

bool Load(StandinHost& host) {
    host.SendCommand(CMD_LOAD);
    return host.PumpUntil(LoadFinished, kLoadGuardMs, "the load to end") &&
           host.PumpUntilMessage(WM_LOAD_DONE, 1, kLoadGuardMs);
}

std::string InformationText(uint64_t videoBytes, uint64_t audioSamples, uint32_t frames) {
    char text[256];
    std::snprintf(text, sizeof text, "映像メモリ\t%.2f MB\n音声メモリ\t%.2f MB\nプレビュー\t%u フレーム",
                  static_cast<double>(videoBytes) / 1048576.0, static_cast<double>(audioSamples * 2) / 1048576.0,
                  frames);
    return wine_test::Ansi(text);
}

// True when the first page boundary at or past `end` starts a guard: the
// reserved, inaccessible range, or the free rest of the view's last
// allocation granule (which nothing can be given) with that range behind it.
bool GuardedAt(const unsigned char* end) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const uintptr_t page = system.dwPageSize;
    const uintptr_t boundary = (reinterpret_cast<uintptr_t>(end) + page - 1) / page * page;
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<const void*>(boundary), &info, sizeof info) != sizeof info) return false;
    if (info.State == MEM_RESERVE) return true;
    if (info.State != MEM_FREE) return false;
    const uintptr_t next = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    if (next - boundary >= system.dwAllocationGranularity) return false;
    return VirtualQuery(reinterpret_cast<const void*>(next), &info, sizeof info) == sizeof info &&
           info.State == MEM_RESERVE;
}

// The frame on screen is slot k's, 1:1 at the 100% view, and slot k holds the
// host's frame: a few sampled pixels of each.
std::string ShownMismatch(StandinHost& host, uint32_t k) {
    const PreviewCache& cache = *g_previewCache;
    const VideoMemory& video = *cache.video;
    const int frame = cache.firstFrame + static_cast<int>(k);
    if (g_previewPlayer->currentFrame != frame)
        return "the current frame is " + std::to_string(g_previewPlayer->currentFrame) + ", not " +
               std::to_string(frame);
    const auto [w, h] = host.GetProject().SizeOf(frame);
    std::string bad = frame_checks::PictureMismatch(video, k, frame, w, h);
    if (!bad.empty()) return bad;
    const ViewRect r = ComputeViewRect(*g_previewPlayer);
    const unsigned char* image = video.FrameAt(k);
    for (int y = 0; y < r.height; y += 53)
        for (int x = 0; x < r.width; x += 71) {
            const unsigned char* p = image + ((video.height - 1 - y) * video.width + x) * 3;
            const Bgr shown = host.ClientPixel(r.left + x, r.top + y);
            if (!(shown == Bgr{p[0], p[1], p[2]}))
                return "frame " + std::to_string(frame) + ": the pixel at " + std::to_string(x) + "," +
                       std::to_string(y) + " is not the slot's";
        }
    return "";
}

// Right (or left) until frame k of the run is on screen; from afar, the
// player is first put next to it.
void StepTo(StandinHost& host, uint32_t k) {
    const int target = g_previewCache->firstFrame + static_cast<int>(k);
    if (g_previewPlayer->currentFrame < target - 2) g_previewPlayer->currentFrame = target - 1;
    if (g_previewPlayer->currentFrame > target + 2) g_previewPlayer->currentFrame = target + 1;
    while (g_previewPlayer->currentFrame != target) {
        const int before = g_previewPlayer->currentFrame;
        host.SendKey(before < target ? VK_RIGHT : VK_LEFT);
        if (g_previewPlayer->currentFrame == before) return;  // a step refused: the check after says so
    }
}

int g_turns = 0;
void CountTurn(const PlaybackTurn&) { ++g_turns; }

// Plays the run once (no loop) and returns the turns the player took.
int PlayOnce(StandinHost& host) {
    g_turns = 0;
    g_playbackObserver = CountTurn;
    host.SendCommand(CMD_PLAY);  // returns when the pass has ended
    g_playbackObserver = nullptr;
    return g_turns;
}

// The run's window edges and its last frame, on screen after stepping there,
// and each mapped window ends at an inaccessible page.
void CheckStepsAndGuards(StandinHost& host, uint32_t run) {
    host.SendCommand(CMD_VIEW_100);
    host.Pump();
    for (uint32_t k : {kPerWindow - 1, kPerWindow, kPerWindow + 1, kPerWindow - 1, run - 2, run - 1}) {
        if (k >= run) continue;
        wine_test::Note note("stepped to slot " + std::to_string(k));
        StepTo(host, k);
        CHECK_EQ(ShownMismatch(host, k), std::string());
        // The window thread's window ends at a guard.
        const unsigned char* slot = g_previewCache->video->FrameAt(k);
        CHECK(GuardedAt(slot + kSlot) == ((k + 1) % kPerWindow == 0 || k + 1 == run));
    }
    // A repaint draws the same frame again from the same window.
    host.SendWindowChanged();
    InvalidateRect(host.Window(), nullptr, FALSE);
    host.Pump();
    CHECK_EQ(ShownMismatch(host, run - 1), std::string());
    // The loader's window (the loader has ended: the test takes its place) too.
    const unsigned char* last = g_previewCache->video->FrameAt(kPerWindow - 1, SlotUser::Loader);
    REQUIRE(last != nullptr);
    CHECK(GuardedAt(last + kSlot));
    EndSlotUse(g_previewCache->video->block, SlotUser::Loader);
}

}  // namespace

// A limit changed in the dialog with no project open applies from the next load.
WINE_TEST(ALimitChangedWithoutAProjectAppliesAtTheNextLoad) {
    Project project;
    project.frameCount = 40;
    project.width = 80;
    project.height = 60;
    StandinHost host(project);
    host.Attach(GetFilterTableRecord());
    REQUIRE(host.Start());
    host.CloseProject();
    host.OnDialog([](standin::Dialog& d) {
        d.SetItemText(IDC_MEMORY_EDIT, "8");
        d.Press(IDOK);
    });
    host.SendCommand(CMD_SETTINGS);
    host.OpenProject(project);
    REQUIRE(Load(host));
    CHECK_EQ(g_previewCache->memoryLimit, uint64_t{8} << 20);
    CHECK_EQ(g_previewCache->video->block.size, uint64_t{8} << 20);
}

// Past one block on any build: 160 MB when no block above 16 MiB is granted.
WINE_TEST(PastOneBlockTheRunLoadsPlaysStepsAndRepaintsThroughWindows) {
    StandinHost host(Frames640(400, 120));
    host.Attach(GetFilterTableRecord());
    host.SetSetting(setting_keys::kUseMemory, 160);
    const BlocksRefusedAbove refused(16u << 20);
    REQUIRE(host.Start());
    const uint64_t mappedBefore = MappedBytes();
    REQUIRE(Load(host));
    const uint32_t run = (160u << 20) / kSlot;  // 179
    const PreviewCache& cache = *g_previewCache;
    CHECK(cache.video->block.section != nullptr);
    CHECK(cache.video->block.base == nullptr);
    CHECK_EQ(cache.frameCount, run);
    CHECK_EQ(cache.loadedCount.load(), run);
    CHECK(cache.playable);
    CHECK_EQ(ShowInformationBox(host), InformationText(160u << 20, cache.audio->block.size, run));
    CHECK_EQ(storm::RunMismatch(cache, host.GetProject()), std::string());
    CHECK_EQ(PlayOnce(host), static_cast<int>(run));
    CHECK_EQ(g_previewPlayer->currentFrame, 0);
    CheckStepsAndGuards(host, run);
    const uint64_t held = MappedBytes() - mappedBefore;
    std::printf("  address space held in views after the load, a pass and the steps: %llu bytes\n",
                static_cast<unsigned long long>(held));
    CHECK(held <= kWindowBound);
    // Release gives the section and its windows back.
    host.SendCommand(CMD_RELEASE);
    CHECK(cache.video->block.section == nullptr);
    CHECK(MappedBytes() <= mappedBefore);
    host.SendExit();
}

// The run that a 32-bit host's address space could never hold: 2500 MB of
// pictures, more than the process has address space. Only a 32-bit process
// shows it for real; the twin covers the same path above.
WINE_TEST(TwoAndAHalfGigabytesOfPicturesInA32BitProcess) {
    if (sizeof(void*) != 4) {
        std::printf("  (a 64-bit process grants the block: this case is for the 32-bit run)\n");
        return;
    }
    StandinHost host(Frames640(3000, 600));
    host.Attach(GetFilterTableRecord());
    host.SetSetting(setting_keys::kUseMemory, 2500);
    REQUIRE(host.Start());
    const uint64_t mappedBefore = MappedBytes();
    const DWORD start = GetTickCount();
    REQUIRE(Load(host));
    const DWORD loadMs = GetTickCount() - start;
    const PreviewCache& cache = *g_previewCache;
    const uint32_t run = 2803;
    CHECK_EQ(cache.video->block.size, uint64_t{2500} << 20);
    CHECK(cache.video->block.section != nullptr);
    CHECK_EQ(cache.frameCount, run);
    CHECK_EQ(cache.loadedCount.load(), run);
    MEMORYSTATUSEX memory = {};
    memory.dwLength = sizeof memory;
    GlobalMemoryStatusEx(&memory);
    CHECK(cache.video->block.size > memory.ullTotalVirtual);
    CHECK_EQ(ShowInformationBox(host), InformationText(uint64_t{2500} << 20, cache.audio->block.size, run));
    std::printf("  2803 frames loaded in %lu ms (%.1f frames/s); address space %llu MiB, RAM %llu MiB free of %llu\n",
                static_cast<unsigned long>(loadMs), loadMs ? run * 1000.0 / loadMs : 0.0,
                static_cast<unsigned long long>(memory.ullTotalVirtual >> 20),
                static_cast<unsigned long long>(memory.ullAvailPhys >> 20),
                static_cast<unsigned long long>(memory.ullTotalPhys >> 20));
    CHECK_EQ(PlayOnce(host), static_cast<int>(run));
    CheckStepsAndGuards(host, run);
    const uint64_t held = MappedBytes() - mappedBefore;
    std::printf("  address space held in views: %llu bytes\n", static_cast<unsigned long long>(held));
    CHECK(held <= kWindowBound);
    host.SendExit();
}
