// What the storm and the hostile-host programs share: the window set-up and
// the checks of the stores that must hold between any two messages.
#pragma once

#include "cache/os_objects.h"
#include "cache/page_memory_guarded.h"
#include "cache/preview_cache.h"
#include "host/patterns.h"
#include "host/project.h"
#include "host/standin_host.h"
#include "host_api/plugin_window.h"
#include "playback/display.h"
#include "playback/player.h"
#include "plugin/resource_ids.h"
#include "plugin/window.h"
#include "tests/support/frame_checks.h"
#include "tests/wine/wine_test.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace storm {

// The largest block, and section, the test build's allocator grants, for as
// long as it lives: a case that ends early leaves no cap behind for the next.
// With sections capped alike, a refused limit halves to the first block granted.
struct BlockCap {
    explicit BlockCap(size_t largest) {
        RefuseBlocksAbove(largest);
        RefuseSectionsAbove(largest);
    }
    ~BlockCap() {
        RefuseBlocksAbove(SIZE_MAX);
        RefuseSectionsAbove(UINT64_MAX);
    }
    BlockCap(const BlockCap&) = delete;
    BlockCap& operator=(const BlockCap&) = delete;
};

// Keys held besides a key, as the thread's key state says.
constexpr int kShift = 1, kCtrl = 2, kK = 4;

// Shift, Ctrl and K held (kShift, kCtrl, kK) for as long as it lives, as the
// thread's key state says (the plug-in asks GetKeyState), and nothing else
// of them; the state before comes back at its end.
class HeldKeys {
public:
    explicit HeldKeys(int held) {
        GetKeyboardState(before_);
        BYTE state[256];
        std::memcpy(state, before_, sizeof state);
        state[VK_SHIFT] = held & kShift ? 0x80 : 0;
        state[VK_CONTROL] = held & kCtrl ? 0x80 : 0;
        state['K'] = held & kK ? 0x80 : 0;
        SetKeyboardState(state);
    }
    ~HeldKeys() { SetKeyboardState(before_); }
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;

private:
    BYTE before_[256];
};

// A key pressed and let go with exactly `held` of Shift, Ctrl and K down.
inline void PressKey(standin::StandinHost& host, int key, int held = 0) {
    const HeldKeys keys(held);
    host.SendKey(key);
}

// The picture on the clipboard (CF_DIB): its size, 0 x 0 without one.
inline SIZE ClipboardPictureSize() {
    SIZE size{0, 0};
    if (!OpenClipboard(nullptr)) return size;
    if (const HANDLE data = GetClipboardData(CF_DIB)) {
        if (const auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(data))) {
            size = SIZE{header->biWidth, header->biHeight};
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return size;
}

// The picture a copy of the frame shown gives: the host's own frame at its
// size when no load runs and the host gives a size a picture can have; else
// the slot's, at the cached size.
inline SIZE CopiedFrameSize(const standin::StandinHost& host, const PreviewPlayer& player, const PreviewCache& cache) {
    const standin::Project p = host.GetProject();
    const int frame = player.currentFrame;
    if (!cache.loading.load() && p.open && frame >= 0 && frame < p.frameCount) {
        const auto size = p.SizeOf(frame);
        const uint64_t row = (uint64_t{static_cast<uint32_t>(size.first)} * 3 + 3) & ~uint64_t{3};
        if (size.first > 0 && size.second > 0 && row * static_cast<uint32_t>(size.second) < (uint64_t{1} << 31) - 64)
            return SIZE{size.first, size.second};
    }
    return SIZE{cache.video->width, cache.video->height};
}

// The plug-in's load has ended and its thread is joined.
inline bool LoadFinished() { return g_previewCache && !g_previewCache->loading && !g_previewCache->loaderThread; }

// The load command, then pumps until the load has ended and its completion
// has been handled; guardMs is a hang guard only.
inline bool LoadRun(standin::StandinHost& host, unsigned guardMs = standin::kDefaultWaitMs) {
    host.SendCommand(CMD_LOAD);
    return host.PumpUntil(LoadFinished, guardMs, "the load to end") && host.PumpUntilMessage(WM_LOAD_DONE, 1, guardMs);
}

// No store holds a block of the page allocator: every one was given back
// whole (released, which the platform layer counts). Not the address's state:
// the process's heap may take a freed range at once, before a test looks.
inline bool NoBlocksHeld() { return OpenCount(OsObject::Block) == 0; }

// Each store's capacity follows its block: whole slots inside the block (the
// audio slots behind the 23-sample header), none without a block; the loader
// never counts more frames than its run; no loading flag without a loader;
// nothing playable without frames.
inline void CheckStores(const PreviewCache& cache) {
    CHECK(cache.loadedCount.load() <= cache.frameCount);
    const VideoMemory& video = *cache.video;
    const AudioMemory& audio = *cache.audio;
    if (!video.block.base && !video.block.section) {
        CHECK_EQ(video.block.size, 0u);
        CHECK_EQ(video.capacity, 0u);
    } else {
        CHECK(uint64_t{video.capacity} * static_cast<uint64_t>(video.frameSize) <= video.block.size);
    }
    if (!audio.block.base) {
        CHECK_EQ(audio.block.size, 0u);
        CHECK_EQ(audio.capacity, 0u);
    } else {
        CHECK(kWaveHeaderSamples + uint64_t{audio.capacity} * static_cast<uint64_t>(audio.frameSize) <=
              audio.block.size);
    }
    if (!cache.loaderThread) CHECK(!cache.loading.load());
    // Between loads only a run of frames plays: not an emptied one, not one
    // that a load replaced with nothing.
    if (!cache.loaderThread && !cache.loading.load() && cache.playable) CHECK(cache.loadedCount.load() > 0);
}

// What the plug-in's platform layer holds open between two messages: no
// brush, pen or device context (a drawing gives them back before it
// returns); a timer for each playback that runs at most (`playbacks`: a
// nested one opens its own); a thread while the cache has a loader and only
// then; sections and views exactly what the stores hold, but for the
// loader's window while its thread lives, which maps and unmaps it on its own.
inline void CheckOsObjects(const PreviewCache* cache, int playbacks) {
    wine_test::Note note("objects the platform layer holds open");
    CHECK_EQ(OpenCount(OsObject::GdiObject), int64_t{0});
    CHECK_EQ(OpenCount(OsObject::DeviceContext), int64_t{0});
    const int64_t timers = OpenCount(OsObject::Timer);
    if (timers < 0 || timers > playbacks) CHECK_EQ(timers, int64_t{playbacks});  // one per playback at most
    const bool loader = cache && cache->loaderThread;
    const bool feeder = g_previewPlayer && g_previewPlayer->sound.feeder;  // while its device is open
    CHECK_EQ(OpenCount(OsObject::Thread), int64_t{loader ? 1 : 0} + (feeder ? 1 : 0));
    int64_t sections = 0, views = 0;
    if (cache) {
        for (const MemoryBlock* block : {&cache->video->block, &cache->audio->block}) {
            sections += block->section != nullptr;
            views += block->windows[static_cast<size_t>(SlotUser::Window)].view != nullptr;
            // Not read while the loader's thread may write it.
            if (!loader) views += block->windows[static_cast<size_t>(SlotUser::Loader)].view != nullptr;
        }
    }
    CHECK_EQ(OpenCount(OsObject::Section), sections);
    // The player's sound device, and nothing else of its kind.
    const PreviewPlayer* player = g_previewPlayer;
    CHECK_EQ(OpenCount(OsObject::SoundDevice), int64_t{player && player->sound.device ? 1 : 0});
    int64_t blocks = 0;
    if (cache) blocks = (cache->video->block.base != nullptr) + (cache->audio->block.base != nullptr);
    CHECK_EQ(OpenCount(OsObject::Block), blocks);
    const int64_t mapped = OpenCount(OsObject::View);
    if (loader) CHECK(mapped == views || mapped == views + 1);
    else CHECK_EQ(mapped, views);
}

// The first wrong slot of the loaded run against the project (which must be
// the one it was loaded from, coded pattern); empty when all are right.
// lastWithoutSound: the last slot's sound was asked for after the project closed.
inline std::string RunMismatch(const PreviewCache& cache, const standin::Project& project,
                               bool lastWithoutSound = false) {
    const uint32_t loaded = cache.loadedCount.load();
    for (uint32_t k = 0; k < loaded; ++k) {
        const int frame = cache.firstFrame + static_cast<int>(k);
        const auto [w, h] = project.SizeOf(frame);
        std::string wrong = frame_checks::PictureMismatch(*cache.video, k, frame, w, h);
        const int samples = lastWithoutSound && k + 1 == loaded ? 0 : project.SamplesOf(frame);
        // A project without sound (no channels, or none in frame 0) has no sound slots.
        if (wrong.empty() && cache.audio->frameSize > 0)
            wrong = frame_checks::SamplesMismatch(*cache.audio, k, frame, samples);
        if (!wrong.empty()) return wrong;
    }
    return "";
}

// Between two messages, with a finished run that plays in an open project
// with frames: the title names the player's current frame ("[n/count]", n
// from 1; a project that answers it is not editing has the name alone), and
// the view shows that frame's slot. A picture of the coded pattern carries
// its frame in the red of every pixel, so the view is sampled at any scale; a
// slot the host gave no picture is black. Empty when they agree, or when
// nothing is there to compare (no run, a load under way, a current frame
// outside the run, a view of no size).
inline std::string ScreenMismatch(const standin::StandinHost& host) {
    const PreviewCache* cache = g_previewCache;
    const PreviewPlayer* player = g_previewPlayer;
    if (!cache || !player || cache->loading.load() || cache->loaderThread || !cache->playable) return "";
    const standin::Project project = host.GetProject();
    if (!project.open || project.frameCount <= 0) return "";  // a repaint draws nothing then
    const int frame = player->currentFrame;
    const uint32_t k = static_cast<uint32_t>(frame) - static_cast<uint32_t>(cache->firstFrame);
    if (k >= cache->loadedCount.load()) return "";
    const std::string title = host.Title();
    const size_t open = title.rfind('[');
    int shown = 0, count = 0;
    if (project.editingValue != 0 &&
        (open == std::string::npos || std::sscanf(title.c_str() + open, "[%d/%d]", &shown, &count) != 2 ||
         shown != frame + 1))
        return "the title \"" + title + "\" does not name the current frame " + std::to_string(frame);
    const unsigned char* slot = cache->video->FrameAt(k);
    if (!slot) return "";
    const uint8_t red = slot[2];
    const ViewRect r = ComputeViewRect(*player);
    const SIZE client = host.ClientSize();
    const int left = std::max(r.left, 0), top = std::max(r.top, 0);
    const int right = std::min(r.left + r.width, static_cast<int>(client.cx));
    const int bottom = std::min(r.top + r.height, static_cast<int>(client.cy) - kBandHeight);
    if (right - left < 3 || bottom - top < 3) return "";
    // Three points across the picture: each read back costs a trip to the
    // display, which counts in an emulated run.
    for (int i = 1; i <= 3; ++i) {
        const int x = left + (right - left) * i / 4, y = top + (bottom - top) * (4 - i) / 4;
        const standin::Bgr pixel = host.ClientPixel(x, y);
        if (pixel.r != red)
            return "frame " + std::to_string(frame) + " in the title, but the view's pixel at " + std::to_string(x) +
                   "," + std::to_string(y) + " is " + standin::ToString(pixel) + ", its slot's red " +
                   std::to_string(red);
    }
    return "";
}

}  // namespace storm
