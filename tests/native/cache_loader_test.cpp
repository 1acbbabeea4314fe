/*
 * Tests the loader that fills the preview cache from a fake host. Each test starts a load, waits
 * for the loader thread's WM_LOAD_DONE and stops it, as the window does, then compares the posted
 * messages with an expected run and checks each slot's picture and sound. The page-memory controls
 * refuse views, backing, scratch pictures or large blocks, so the tests can cover a run that ends
 * early or falls back to a section. TearDown stops any thread before it drains the queue and
 * restores those controls, so that no test sees another's messages or refusals.
 */
#include "cache/loader.h"
#include "cache/loader_thread_posix.h"
#include "cache/page_memory_posix.h"
#include "cache/preview_cache.h"
#include "host_api/plugin_window.h"
#include "tests/native/support/fake_host.h"
#include "tests/support/frame_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using frame_checks::PictureMismatch;
using frame_checks::SamplesMismatch;

// A requested count larger than any run, so the project's end or the memory limit sets the length:
// 100 frames from frame 0 in the default project, 168 under a 150 MiB limit at 640 x 480.
constexpr uint32_t kAll = 0xFFFFFFFFu;

// A posted message without its window, so that whole runs compare with == and print through
// operator<< when an expectation fails.
struct Msg {
    unsigned message;
    uintptr_t wParam;
    intptr_t lParam;
    bool operator==(const Msg& o) const { return message == o.message && wParam == o.wParam && lParam == o.lParam; }
};

// Names the two load messages and prints any other as "?", so a failing run reads as PROGRESS(10,
// 0), DONE(3, 0).
std::ostream& operator<<(std::ostream& out, const Msg& m) {
    return out << (m.message == WM_LOAD_DONE ? "DONE(" : m.message == WM_LOAD_PROGRESS ? "PROGRESS(" : "?(")
               << m.wParam << ", " << m.lParam << ")";
}

// wParam is the project frame and lParam the slot it went into. Done carries the count loaded in
// wParam and 0 in lParam.
Msg Progress(int frame, int slot) { return {WM_LOAD_PROGRESS, static_cast<uintptr_t>(frame), slot}; }
Msg Done(uint32_t count) { return {WM_LOAD_DONE, count, 0}; }

// Fails the expectation for any message posted to a window other than the plug-in's, then drops
// the window field.
std::vector<Msg> Messages(const std::vector<PostedMessage>& posted, void* window) {
    std::vector<Msg> out;
    for (const PostedMessage& p : posted) {
        EXPECT_EQ(p.window, window);
        out.push_back({p.message, p.wParam, p.lParam});
    }
    return out;
}

// The run a load of `count` frames must post: ProgressRun(20, 4) gives PROGRESS(20, 0) to
// PROGRESS(23, 3), then DONE(4).
std::vector<Msg> ProgressRun(int first, int count) {
    std::vector<Msg> out;
    for (int k = 0; k < count; ++k) out.push_back(Progress(first + k, k));
    out.push_back(Done(static_cast<uint32_t>(count)));
    return out;
}

// Used to show that a slot, or the spare samples around the sound slots, were never written.
bool AllZero(const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    return std::all_of(p, p + bytes, [](unsigned char b) { return b == 0; });
}

// Records the buffer of every picture the host writes.
GetFilteredPixelsFn g_hostPixels = nullptr;
// The host call runs on the loader thread, and the test thread reads the list after the load, so
// both sides take this lock.
std::mutex g_bufferLock;
std::vector<void*> g_pictureBuffers;

// Records only calls that pass a buffer, since size queries pass null pixels. It then forwards to
// the host function saved in g_hostPixels, so the pictures stay the fake host's.
int TAVELIN_CDECL RecordingPixels(EditHandle edit, int frame, void* pixels, int* width, int* height) {
    if (pixels) {
        std::lock_guard<std::mutex> lock(g_bufferLock);
        g_pictureBuffers.push_back(pixels);
    }
    return g_hostPixels(edit, frame, pixels, width, height);
}

}  // namespace

class CacheLoader : public ::testing::Test {
protected:
    FakeHost host;
    PreviewCache cache;

    // 4 MiB and quality 1.0 give 68 x 52 slots for the default 64 x 48 project. Draining the queue
    // first drops anything posted before this test.
    void SetUp() override {
        cache.memoryLimit = 4u << 20;
        cache.qualityScale = 1.0;
        TakePostedMessages();
    }
    // StopLoading comes first so that no thread can post after the queue is drained.
    void TearDown() override {
        StopLoading(cache);
        SetPostObserver(nullptr);
        TakePostedMessages();
        RestorePageMemoryDefaults();
    }

    RunFigures Figures() { return ReadRunFigures(&host.table, host.edit()); }

    // Starts a load and handles its end as the window does on WM_LOAD_DONE.
    std::vector<Msg> LoadToEnd(int first, uint32_t requested) {
        // StopLoading after WM_LOAD_DONE joins the thread, so the cache's fields are final when
        // the messages are returned.
        EXPECT_TRUE(StartLoading(cache, &host.table, host.edit(), Figures(), first, requested));
        WaitForPostedMessage(WM_LOAD_DONE);
        StopLoading(cache);
        return Messages(TakePostedMessages(), host.table.window);
    }

    std::string SlotMismatch(uint32_t slot, int frame) {
        const auto [w, h] = host.SizeOf(frame);
        return PictureMismatch(*cache.video, slot, frame, w, h);
    }
};

TEST_F(CacheLoader, ThreeFramesFromTen) {
    std::atomic<int> loadingAtDone{-1};
    std::vector<uint32_t> countAtProgress;  // only the loader thread posts
    // The observer runs as each message is posted, so it sees the cache at that moment rather than
    // after the load.
    SetPostObserver([&](const PostedMessage& m) {
        if (m.message == WM_LOAD_DONE) loadingAtDone = cache.loading.load();
        if (m.message == WM_LOAD_PROGRESS) countAtProgress.push_back(cache.loadedCount.load());
    });
    const int backingsBefore = g_pageMemory.backings;
    EXPECT_EQ(LoadToEnd(10, 3), (std::vector<Msg>{Progress(10, 0), Progress(11, 1), Progress(12, 2), Done(3)}));
    // The run fits one block whose pages already have storage, so no slot needs backing.
    EXPECT_EQ(g_pageMemory.backings - backingsBefore, 0) << "a block's pages have their storage";
    EXPECT_EQ(loadingAtDone, 0) << "loading is cleared before WM_LOAD_DONE is posted";
    // A window that handles the progress at once must find its frame counted.
    EXPECT_EQ(countAtProgress, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(cache.firstFrame, 10);
    EXPECT_EQ(cache.frameCount, 3u);
    EXPECT_EQ(cache.loadedCount.load(), 3u);
    EXPECT_TRUE(cache.playable);
    EXPECT_EQ(cache.loaderThread, nullptr);
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(SlotMismatch(k, 10 + static_cast<int>(k)), "");
        EXPECT_EQ(SamplesMismatch(*cache.audio, k, 10 + static_cast<int>(k), 1470), "");
    }
    EXPECT_EQ(host.pixelWrites.load(), 3);
    EXPECT_EQ(host.audioWrites.load(), 3);
}

TEST_F(CacheLoader, RunsOfNothingPostOnlyTheEnd) {
    struct Case {
        const char* what;
        uint32_t requested;
        int channels;
        uint32_t memoryLimit;
        int scratchRefusals;
    } cases[] = {
        {"requested 0", 0, 2, 4u << 20, 0},
        {"limit below one picture", kAll, 2, 100, 0},
        {"a limit of 0", kAll, 2, 0, 0},
        {"temporary picture refused", kAll, 2, 4u << 20, 1},
    };
    // Each case posts only DONE(0) and fetches nothing. ReleaseFrameMemory stops blocks from an
    // earlier case carrying over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.project.channels = c.channels;
        host.pixelWrites = 0;
        host.audioWrites = 0;
        cache.memoryLimit = c.memoryLimit;
        cache.ReleaseFrameMemory();
        // At quality 1.0 the cached size differs from the host's, so a temporary picture is
        // needed. Refusing it ends the load before frame 0.
        g_pageMemory.refuseScratch = c.scratchRefusals;
        EXPECT_EQ(LoadToEnd(0, c.requested), std::vector<Msg>{Done(0)});
        EXPECT_EQ(host.pixelWrites.load(), 0) << "no picture fetched";
        EXPECT_EQ(host.audioWrites.load(), 0) << "no sound fetched";
        EXPECT_FALSE(cache.loading.load());
        EXPECT_FALSE(cache.playable) << "a load of nothing is not playable";
    }
}

// A project without sound: its pictures load, no sound is asked for.
TEST_F(CacheLoader, NoAudioChannelsLoadsThePicturesAlone) {
    host.project.channels = 0;
    EXPECT_EQ(LoadToEnd(0, 5), ProgressRun(0, 5));
    EXPECT_TRUE(cache.playable);
    EXPECT_EQ(host.audioWrites.load(), 0);
    for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(SlotMismatch(k, static_cast<int>(k)), "");
}

// Past one block: the loader writes through its own window, the window thread
// reads every frame back through its own, across window boundaries, and the
// address space held never passes one window for each.
TEST_F(CacheLoader, ASectionRunReadsBackAcrossWindows) {
    host.project.width = 640;
    host.project.height = 480;
    host.project.frameCount = 200;
    // At quality 1.0, 640 x 480 is cached as 644 x 484 x 3 = 935088 bytes. 150 MiB / 935088 gives
    // 168 slots, and a 64 MiB window holds 71 of them (71 x 935088 = 66391248).
    cache.memoryLimit = 150u << 20;  // 168 slots of 935088 bytes; 71 to a window
    // Refusing pages above 64 MiB forces the run into a section. mostViewBytes is reset so the
    // peak below is measured from this load.
    g_pageMemory.refusePagesAbove = 64u << 20;
    g_pageMemory.mostViewBytes = g_pageMemory.viewBytes.load();
    const uint64_t before = g_pageMemory.viewBytes;
    const int backingsBefore = g_pageMemory.backings;
    const std::vector<Msg> messages = LoadToEnd(0, kAll);
    RestorePageMemoryDefaults();
    EXPECT_EQ(messages, ProgressRun(0, 168));
    ASSERT_NE(cache.video->block.section, nullptr);
    EXPECT_EQ(g_pageMemory.backings - backingsBefore, 168) << "each slot backed before it is written";
    EXPECT_EQ(g_pageMemory.viewBytes - before, 0u) << "the loader's window goes with it";
    for (uint32_t k = 0; k < 168; ++k) EXPECT_EQ(SlotMismatch(k, static_cast<int>(k)), "") << "slot " << k;
    constexpr uint64_t kWindowBound = 71 * 935088 + 64 * 1024;
    EXPECT_LE(g_pageMemory.viewBytes - before, kWindowBound);
    // At most two windows at once: the loader's and the reader's.
    EXPECT_LE(g_pageMemory.mostViewBytes - before, 2 * kWindowBound);
}

// A window that cannot be mapped mid-run (an address space gone full), or a
// slot whose pages the system cannot back (the file system under the section
// full), ends the run before that frame: the frame is not fetched, nothing is
// written into its slots, and the frames before stay.
TEST_F(CacheLoader, ASlotRefusedMidRunEndsTheRunBeforeIt) {
    struct Case {
        const char* what;
        // A pointer to the PageMemoryControl counter to raise, so that each case can refuse a
        // different request.
        std::atomic<int> PageMemoryControl::*refusal;
        int slot;  // the first slot refused
    } cases[] = {
        {"the loader's next window", &PageMemoryControl::refuseViews, 71},  // 71 slots to a window
        {"a window's first slot's pages", &PageMemoryControl::refuseBacking, 71},
        {"a slot's pages mid-window", &PageMemoryControl::refuseBacking, 40},
    };
    host.project.width = 640;
    host.project.height = 480;
    host.project.frameCount = 200;
    cache.memoryLimit = 150u << 20;  // 168 slots
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh memory, all zeros, each time.
        cache.ReleaseFrameMemory();
        host.pixelWrites = 0;
        host.audioWrites = 0;
        g_pageMemory.refusePagesAbove = 64u << 20;
        host.project.onFetchPixels = [&](int frame) {
            // Set while frame slot - 1 is fetched, so the next request the loader makes belongs to
            // slot `slot`.
            if (frame == c.slot - 1) g_pageMemory.*c.refusal = 1;  // the next ask is the next slot's
        };
        const std::vector<Msg> messages = LoadToEnd(0, kAll);
        RestorePageMemoryDefaults();
        host.project.onFetchPixels = nullptr;
        EXPECT_EQ(messages, ProgressRun(0, c.slot));
        // frameCount stays at the planned 168, while loadedCount and the posted run stop at the
        // refused slot.
        EXPECT_EQ(cache.frameCount, 168u) << "the run set out; fewer came";
        EXPECT_TRUE(cache.playable);
        EXPECT_EQ(host.pixelWrites.load(), c.slot) << "the refused frame is not fetched";
        EXPECT_EQ(host.audioWrites.load(), c.slot);
        for (int k = 0; k < c.slot; ++k)
            EXPECT_EQ(SlotMismatch(static_cast<uint32_t>(k), k), "") << "slot " << k;
        const uint32_t refused = static_cast<uint32_t>(c.slot);
        ASSERT_NE(cache.video->FrameAt(refused), nullptr);
        EXPECT_TRUE(AllZero(cache.video->FrameAt(refused), static_cast<size_t>(cache.video->frameSize)));
        // The sound slot is sized in 16-bit samples, hence twice frameSize in bytes.
        EXPECT_TRUE(AllZero(cache.audio->FrameAt(refused), static_cast<size_t>(cache.audio->frameSize) * 2));
    }
}

TEST_F(CacheLoader, ALoadOfNothingAfterARunLeavesNothingToPlay) {
    EXPECT_EQ(LoadToEnd(0, 5), ProgressRun(0, 5));
    EXPECT_TRUE(cache.playable);
    // Starting at the project's end plans no frames, yet it still replaces the earlier run and
    // clears playable.
    EXPECT_EQ(LoadToEnd(host.project.frameCount, kAll), std::vector<Msg>{Done(0)});  // from the project's end
    EXPECT_FALSE(cache.playable) << "the earlier run is gone: a blank one must not play";
}

TEST_F(CacheLoader, CancelFinishesTheFrameInHand) {
    std::atomic<bool> fetching{false};
    host.project.onFetchPixels = [&](int frame) {
        if (frame != 5) return;
        fetching = true;
        while (cache.loading.load()) std::this_thread::yield();  // the stop arrives mid-frame
    };
    ASSERT_TRUE(StartLoading(cache, &host.table, host.edit(), Figures(), 0, 100));
    while (!fetching) std::this_thread::yield();
    StopLoading(cache);
    EXPECT_EQ(cache.loaderThread, nullptr) << "StopLoading returns after the thread has ended";
    // The stop does not drop frame 5: it is finished and counted, and DONE(6) follows its progress
    // message.
    EXPECT_EQ(cache.loadedCount.load(), 6u) << "frame 5 was finished and counted";
    EXPECT_TRUE(cache.playable);
    EXPECT_EQ(Messages(TakePostedMessages(), host.table.window), ProgressRun(0, 6))
        << "WM_LOAD_DONE with the final count follows the last frame";
    EXPECT_EQ(SlotMismatch(5, 5), "");
}

TEST_F(CacheLoader, ProjectClosedMidLoad) {
    host.project.onFetchPixels = [&](int frame) {
        // Frame 23 still completes, so the run is 20 to 23 and the next frame is never asked for.
        if (frame == 23) host.project.editing = 0;
    };
    EXPECT_EQ(LoadToEnd(20, kAll), ProgressRun(20, 4));
    EXPECT_EQ(cache.loadedCount.load(), 4u);
}

// With no thread, StopLoading still clears loading and sets playable from loadedCount: false at 0,
// true at 2. It posts nothing.
TEST_F(CacheLoader, StopWithoutAThread) {
    cache.loading = true;
    cache.loadedCount = 0;
    StopLoading(cache);
    EXPECT_FALSE(cache.loading.load());
    EXPECT_FALSE(cache.playable);
    cache.loading = true;
    cache.loadedCount = 2;
    StopLoading(cache);
    EXPECT_FALSE(cache.loading.load());
    EXPECT_TRUE(cache.playable);
    EXPECT_TRUE(TakePostedMessages().empty());
}

TEST_F(CacheLoader, RefusedThreadStartLeavesTheLoadPending) {
    // The next worker start fails, so StartLoading returns false and leaves loading set.
    RefuseWorkerStarts(1);
    EXPECT_FALSE(StartLoading(cache, &host.table, host.edit(), Figures(), 0, 3));
    EXPECT_EQ(cache.loaderThread, nullptr);
    EXPECT_TRUE(cache.loading.load()) << "until the stop command";
    StopLoading(cache);
    EXPECT_FALSE(cache.loading.load());
    EXPECT_TRUE(TakePostedMessages().empty());
}

TEST_F(CacheLoader, StraightPathOnlyAtTheHostsOwnSize) {
    host.project.width = 320;
    host.project.height = 240;
    g_hostPixels = host.services.GetFilteredPixels;
    host.services.GetFilteredPixels = RecordingPixels;
    // At 0.99 the cache keeps the host's 320 x 240, and the host writes into each slot directly.
    // At 1.0 the cached size is 324 x 244, so every frame goes through one shared temporary
    // picture.
    for (int quality : {99, 100}) {
        SCOPED_TRACE("quality " + std::to_string(quality));
        cache.qualityScale = quality / 100.0;
        g_pictureBuffers.clear();
        EXPECT_EQ(LoadToEnd(0, 4), ProgressRun(0, 4));
        const VideoMemory& v = *cache.video;
        ASSERT_EQ(g_pictureBuffers.size(), 4u);
        for (uint32_t k = 0; k < 4; ++k) {
            if (quality == 99) {
                EXPECT_EQ(g_pictureBuffers[k], v.FrameAt(k)) << "the host writes straight into slot " << k;
            } else {
                EXPECT_EQ(g_pictureBuffers[k], g_pictureBuffers[0]) << "one temporary picture for the whole run";
                EXPECT_NE(g_pictureBuffers[k], static_cast<void*>(v.FrameAt(k)));
            }
            EXPECT_EQ(SlotMismatch(k, static_cast<int>(k)), "");
        }
        EXPECT_EQ(v.width, quality == 99 ? 320 : 324);
        EXPECT_EQ(v.height, quality == 99 ? 240 : 244);
    }
}

TEST_F(CacheLoader, FramesOfAnotherSize) {
    struct Case {
        const char* what;
        std::map<int, std::pair<int, int>> sizes;
        // Refusal is armed while frame 1 is fetched, so it hits the buffer frame 2 needs when it
        // is larger than the first.
        bool refuseOwnBuffer;  // the buffer for frame 2 cannot be had
        bool frame2Black;
    } cases[] = {
        {"larger than the first", {{2, {80, 60}}}, false, false},
        {"smaller than the first", {{2, {32, 24}}}, false, false},
        {"exactly the cached size", {{2, {68, 52}}}, false, false},
        {"another aspect", {{2, {200, 10}}}, false, false},
        {"zero", {{2, {0, 0}}}, false, true},
        {"negative", {{2, {-64, 48}}}, false, true},
        {"larger, buffer refused", {{2, {80, 60}}}, true, true},
        {"the run's first smaller than the rest", {{0, {32, 24}}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.project.sizeOverride = c.sizes;
        host.project.onFetchPixels = [&](int frame) {
            if (frame == 1 && c.refuseOwnBuffer) g_pageMemory.refuseScratch = 1;
        };
        // Slot 2 still holds the previous case's frame: one that cannot be had must not show it.
        EXPECT_EQ(LoadToEnd(0, 5), ProgressRun(0, 5)) << "the load goes on";
        const VideoMemory& v = *cache.video;
        for (uint32_t k = 0; k < 5; ++k) {
            const int frame = static_cast<int>(k);
            // A frame of zero or negative size, or one whose buffer was refused, must leave its
            // slot all zero. It must not keep the previous case's picture.
            if (frame == 2 && c.frame2Black) EXPECT_TRUE(AllZero(v.FrameAt(k), v.frameSize));
            else EXPECT_EQ(SlotMismatch(k, frame), "");
            EXPECT_EQ(SamplesMismatch(*cache.audio, k, frame, 1470), "")
                << "the sound is stored whatever the picture";
        }
    }
}

TEST_F(CacheLoader, FramesWithAnotherSampleCount) {
    // Three slots, the last right before the block's 23 spare samples.
    cache.memoryLimit = 3 * 68 * 52 * 3;
    struct Case {
        const char* what;
        int frame;
        int samples;  // per channel
        bool refuseOwnBuffer;
    } cases[] = {
        {"more, through the temporary picture", 1, 2000, false},
        {"fewer", 1, 1000, false},
        {"none", 1, 0, false},
        {"negative", 1, -1, false},
        {"more, in the last slot, with a buffer of its own", 2, 5000, false},
        {"more, in the last slot, buffer refused", 2, 5000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.project.samplesOverride = {{c.frame, c.samples}};
        host.project.onFetchPixels = [&](int frame) {
            if (frame == c.frame && c.refuseOwnBuffer) g_pageMemory.refuseScratch = 1;
        };
        cache.ReleaseFrameMemory();
        EXPECT_EQ(LoadToEnd(0, kAll), ProgressRun(0, 3));
        const AudioMemory& a = *cache.audio;
        ASSERT_EQ(a.capacity, 3u);
        for (uint32_t k = 0; k < 3; ++k) {
            const int frame = static_cast<int>(k);
            // A refused buffer stores no sound for that frame. Every other frame holds the host's
            // own count, whether more, fewer or none.
            const int count = c.refuseOwnBuffer && frame == c.frame ? 0 : host.SamplesOf(frame);
            EXPECT_EQ(SamplesMismatch(a, k, frame, count), "");
        }
        const auto* base = static_cast<const short*>(a.block.base);
        // 46 bytes are the 23 spare 16-bit samples.
        EXPECT_TRUE(AllZero(base, 46)) << "the header space is not written";
        EXPECT_TRUE(AllZero(base + 23 + 3 * 2940, 46)) << "the spare samples behind the last slot are not written";
    }
}

TEST_F(CacheLoader, NeverMoreFramesThanSlots) {
    cache.memoryLimit = 3 * 68 * 52 * 3;
    // Plans the run without a thread: three slots fit, so frameCount is 3.
    SizeRun(cache, Figures(), 0, kAll);
    ASSERT_EQ(cache.frameCount, 3u);
    // The loader runs only while loading is set, so it is raised by hand before the direct call.
    cache.loading = true;
    // A job that asks for more than the stores hold, run on this thread.
    auto* job = new LoaderJob{&host.table, host.edit(), 0, cache.video, cache.audio, 10, &cache.loadedCount,
                              &cache.loading};
    // The job asks for 10 frames into three slots. The loader must stop at 3 and write nothing
    // past the last sound slot.
    EXPECT_EQ(LoaderThreadProc(job), 0u);
    EXPECT_EQ(Messages(TakePostedMessages(), host.table.window), ProgressRun(0, 3));
    EXPECT_EQ(host.pixelWrites.load(), 3);
    const auto* base = static_cast<const short*>(cache.audio->block.base);
    EXPECT_TRUE(AllZero(base + 23 + 3 * 2940, 46));
}

// A second identical load reuses its blocks and takes exactly one new temporary picture.
TEST_F(CacheLoader, RepeatedLoadAllocatesNoPages) {
    EXPECT_EQ(LoadToEnd(0, kAll), ProgressRun(0, 100));
    const int pages = g_pageMemory.pageAllocations;
    const int scratch = g_pageMemory.scratchAllocations;
    EXPECT_EQ(LoadToEnd(0, kAll), ProgressRun(0, 100));
    EXPECT_EQ(g_pageMemory.pageAllocations, pages) << "the blocks only grow";
    EXPECT_EQ(g_pageMemory.scratchAllocations, scratch + 1) << "one temporary picture per load, none per frame";
}
