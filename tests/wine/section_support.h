// What the Wine tests of pictures past one block share: a 640 x 480 project,
// loads through the load command with a hang guard only, the guard behind
// each view, and the frame on screen against
// its slot and the host's frame.
#pragma once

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

#include <string>

namespace section_support {

using standin::Bgr;
using standin::Project;
using standin::StandinHost;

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

inline Project Frames640(int frameCount, int rate) {
    Project p;
    p.frameCount = frameCount;
    p.width = 640;
    p.height = 480;
    p.videoRate = rate;
    return p;
}

// A hang guard only: an emulated 32-bit load of 2803 frames takes minutes.
constexpr unsigned kLoadGuardMs = 20 * 60 * 1000;

inline bool Load(StandinHost& host) { return storm::LoadRun(host, kLoadGuardMs); }

// True when the first page boundary at or past `end` starts a guard: the
// reserved, inaccessible range, or the free rest of the view's last
// allocation granule (which nothing can be given) with that range behind it.
inline bool GuardedAt(const unsigned char* end) {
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
inline std::string ShownMismatch(StandinHost& host, uint32_t k) {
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
inline void StepTo(StandinHost& host, uint32_t k) {
    const int target = g_previewCache->firstFrame + static_cast<int>(k);
    if (g_previewPlayer->currentFrame < target - 2) g_previewPlayer->currentFrame = target - 1;
    if (g_previewPlayer->currentFrame > target + 2) g_previewPlayer->currentFrame = target + 1;
    while (g_previewPlayer->currentFrame != target) {
        const int before = g_previewPlayer->currentFrame;
        host.SendKey(before < target ? VK_RIGHT : VK_LEFT);
        if (g_previewPlayer->currentFrame == before) return;  // a step refused: the check after says so
    }
}

inline int g_turns = 0;
inline void CountTurn(const PlaybackTurn&) { ++g_turns; }

// Plays the run once (no loop) and returns the turns the player took.
inline int PlayOnce(StandinHost& host) {
    g_turns = 0;
    g_playbackObserver = CountTurn;
    host.SendCommand(CMD_PLAY);  // returns when the pass has ended
    g_playbackObserver = nullptr;
    return g_turns;
}

// The run's window edges and its last frame, on screen after stepping there,
// and each mapped window ends at an inaccessible page.
inline void CheckStepsAndGuards(StandinHost& host, uint32_t run) {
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

}  // namespace section_support
