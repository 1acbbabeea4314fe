// The frame cache on Windows: the real loader thread, PostMessageA to a real
// window, the guarded page allocator (an overrun of any block or of the
// temporary picture faults), and the memory the stores commit, as the system
// reports it. The plug-in's code is linked in; the window's hook is the
// test's own, so that it sees the loader's messages and nothing else acts.
#include "tests/wine/wine_test.h"

#include "cache/loader.h"
#include "cache/page_backing.h"
#include "cache/preview_cache.h"
#include "host/standin_host.h"
#include "tests/support/frame_checks.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using frame_checks::PictureMismatch;
using frame_checks::SamplesMismatch;

struct Seen {
    unsigned message;
    uintptr_t wParam;
    intptr_t lParam;
    uint8_t loading;  // the flag when the window handled it
};

std::vector<Seen> g_seen;
int g_badSlots = 0;  // reported slots whose contents were wrong when the window read them
bool g_checkSlots = true;

standin::StandinHost* g_host = nullptr;
PreviewCache* g_cache = nullptr;  // the fixture's

std::string SlotMismatch(uint32_t slot, int frame) {
    const standin::Project project = g_host->GetProject();
    const auto [w, h] = project.SizeOf(frame);
    std::string bad = PictureMismatch(*g_cache->video, slot, frame, w, h);
    if (bad.empty()) bad = SamplesMismatch(*g_cache->audio, slot, frame, project.SamplesOf(frame));
    return bad;
}

// The window's side: on each WM_LOAD_PROGRESS read the reported slot while
// the loader goes on; on WM_LOAD_DONE the handling's StopLoading steps.
int TAVELIN_CDECL Hook(void*, unsigned message, uintptr_t wParam, intptr_t lParam, EditHandle, FilterTable*) {
    if (message != WM_LOAD_PROGRESS && message != WM_LOAD_DONE) return 0;
    g_seen.push_back({message, wParam, lParam, g_cache->loading.load()});
    if (message == WM_LOAD_PROGRESS && g_checkSlots) {
        const std::string bad = SlotMismatch(static_cast<uint32_t>(lParam), static_cast<int>(wParam));
        if (!bad.empty()) {
            ++g_badSlots;
            std::printf("  slot %d: %s\n", static_cast<int>(lParam), bad.c_str());
        }
    }
    if (message == WM_LOAD_DONE) StopLoading(*g_cache);
    return 0;
}

FilterTable g_table{};

// A host with the test's record, and a cache of the test's own.
struct Fixture {
    standin::StandinHost host;
    PreviewCache cache;

    explicit Fixture(const standin::Project& project, int quality = 100, uint32_t memoryMiB = 4) : host(project) {
        g_table.name = "cache test";
        g_table.hook = Hook;
        g_seen.clear();
        g_badSlots = 0;
        g_checkSlots = true;
        g_host = &host;
        g_cache = &cache;
        cache.memoryLimit = memoryMiB << 20;
        cache.qualityScale = quality / 100.0;
        host.Attach(&g_table);
    }
    ~Fixture() {
        StopLoading(cache);
        g_cache = nullptr;
        g_host = nullptr;
    }
    // Starts a load and pumps until the window has handled its WM_LOAD_DONE.
    bool Load(int first, uint32_t requested) {
        const int done = host.MessageCount(WM_LOAD_DONE);
        if (!StartLoading(cache, host.Table(), host.Edit(), ReadRunFigures(host.Table(), host.Edit()), first, requested)) return false;
        return host.PumpUntilMessage(WM_LOAD_DONE, done + 1);
    }
};

std::vector<Seen> Run(int first, int count) {
    std::vector<Seen> run;
    for (int k = 0; k < count; ++k) run.push_back({WM_LOAD_PROGRESS, static_cast<uintptr_t>(first + k), k, 0});
    run.push_back({WM_LOAD_DONE, static_cast<uintptr_t>(count), 0, 0});
    return run;
}

bool SameMessages(const std::vector<Seen>& a, const std::vector<Seen>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].message != b[i].message || a[i].wParam != b[i].wParam || a[i].lParam != b[i].lParam) return false;
    return true;
}

std::string Show(const std::vector<Seen>& seen) {
    std::string text;
    for (const Seen& s : seen)
        text += (s.message == WM_LOAD_DONE ? "DONE(" : "PROGRESS(") + std::to_string(s.wParam) + "," +
                std::to_string(s.lParam) + ") ";
    return text;
}

standin::Project Small(int width = 40, int height = 30) {
    standin::Project project;
    project.width = width;
    project.height = height;
    project.frameCount = 60;
    return project;
}

size_t PageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

size_t PagesOf(size_t bytes) { return (bytes + PageSize() - 1) / PageSize() * PageSize(); }

// Committed bytes of the whole allocation that holds `address`; 0 when free.
size_t CommittedAround(const void* address) {
    MEMORY_BASIC_INFORMATION info;
    if (!VirtualQuery(address, &info, sizeof info) || info.State == MEM_FREE) return 0;
    void* const allocation = info.AllocationBase;
    size_t committed = 0;
    for (auto* p = static_cast<const unsigned char*>(allocation);
         VirtualQuery(p, &info, sizeof info) && info.AllocationBase == allocation; p += info.RegionSize)
        if (info.State == MEM_COMMIT) committed += info.RegionSize;
    return committed;
}

bool IsFree(const void* address) {
    MEMORY_BASIC_INFORMATION info;
    return VirtualQuery(address, &info, sizeof info) && info.State == MEM_FREE;
}

}  // namespace

WINE_TEST(ThreeFramesFromTenArriveInOrder) {
    Fixture f(Small());
    REQUIRE(f.host.Start());
    REQUIRE(f.Load(10, 3));
    CHECK(SameMessages(g_seen, Run(10, 3)));
    if (!SameMessages(g_seen, Run(10, 3))) std::printf("  seen: %s\n", Show(g_seen).c_str());
    REQUIRE(!g_seen.empty());
    CHECK_EQ(int(g_seen.back().loading), 0);
    CHECK_EQ(g_badSlots, 0);
    CHECK_EQ(f.cache.loadedCount.load(), 3u);
    CHECK_EQ(int(f.cache.playable), 1);
    CHECK(f.cache.loaderThread == nullptr);
}

WINE_TEST(EveryFrameOfARunIsTheHostsFrameAsSampled) {
    struct Case {
        int width, height, quality;
    } cases[] = {{40, 30, 100}, {40, 30, 50}, {40, 30, 25}, {320, 240, 99}, {320, 240, 100}, {33, 17, 100}};
    for (const Case& c : cases) {
        wine_test::Note note(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                             std::to_string(c.quality));
        Fixture f(Small(c.width, c.height), c.quality, 8);
        REQUIRE(f.host.Start());
        REQUIRE(f.Load(5, 0xFFFFFFFFu));
        const uint32_t count = f.cache.loadedCount.load();
        CHECK_EQ(count, f.cache.frameCount);
        CHECK(count > 0);
        CHECK(SameMessages(g_seen, Run(5, static_cast<int>(count))));
        CHECK_EQ(g_badSlots, 0);
        // Once more after the load, every slot.
        for (uint32_t k = 0; k < count; ++k) CHECK_EQ(SlotMismatch(k, 5 + static_cast<int>(k)), std::string());
    }
}

WINE_TEST(BadHostAnswersStayInsideTheBlocks) {
    // Guard pages sit right behind both blocks and the temporary picture:
    // any overrun ends this program.
    standin::Project project = Small();
    project.frameCount = 10;
    project.sizeOverride = {{3, {80, 60}}, {4, {20, 10}}, {5, {44, 32}}, {6, {0, 0}}, {7, {-40, 30}}};
    project.samplesOverride = {{2, 3000}, {8, 700}, {9, 100000}};
    Fixture f(project, 100, 1);
    f.cache.memoryLimit = 10 * 44 * 32 * 3;  // the last slot ends at the block's end
    g_checkSlots = false;
    REQUIRE(f.host.Start());
    REQUIRE(f.Load(0, 0xFFFFFFFFu));
    CHECK(SameMessages(g_seen, Run(0, 10)));
    const VideoMemory& video = *f.cache.video;
    for (uint32_t k = 0; k < 10; ++k) {
        const int frame = static_cast<int>(k);
        wine_test::Note note("frame " + std::to_string(frame));
        const auto [w, h] = project.SizeOf(frame);
        CHECK_EQ(PictureMismatch(video, k, frame, w, h), std::string());  // black where the host gave none
        CHECK_EQ(SamplesMismatch(*f.cache.audio, k, frame, project.SamplesOf(frame)), std::string());
    }
}

WINE_TEST(CancelAndProjectCloseEndWithTheCountReached) {
    {
        Fixture f(Small());
        REQUIRE(f.host.Start());
        // Held before frame 3, the load is still running when the stop comes.
        f.host.HoldPicturesFrom(3, [&f] { return !f.cache.loading.load(); });
        REQUIRE(StartLoading(f.cache, f.host.Table(), f.host.Edit(), ReadRunFigures(f.host.Table(), f.host.Edit()), 0, 50));
        REQUIRE(f.host.PumpUntilHeld());
        StopLoading(f.cache);  // the stop command
        const uint32_t reached = f.cache.loadedCount.load();
        CHECK_EQ(reached, 4u);  // the frame it was fetching, then no more
        CHECK(f.cache.loaderThread == nullptr);
        CHECK_EQ(int(f.cache.playable), 1);
        REQUIRE(f.host.PumpUntilMessage(WM_LOAD_DONE, 1));
        CHECK(SameMessages(g_seen, Run(0, static_cast<int>(reached))));
        CHECK_EQ(g_badSlots, 0);
    }
    {
        Fixture f(Small());
        REQUIRE(f.host.Start());
        f.host.SetRenderHook([&f](int frame) {
            if (frame == 23) f.host.UpdateProject([](standin::Project& p) { p.open = false; });
        });
        g_checkSlots = false;  // frame 23's sound is asked for after the close
        REQUIRE(f.Load(20, 30));
        CHECK(SameMessages(g_seen, Run(20, 4)));
        if (!SameMessages(g_seen, Run(20, 4))) std::printf("  seen: %s\n", Show(g_seen).c_str());
    }
}

WINE_TEST(CommittedMemoryIsTheVideoBlockAndTheAudioBlock) {
    standin::Project project = Small(640, 480);
    project.frameCount = 150;
    Fixture f(project, 100, 64);
    REQUIRE(f.host.Start());
    REQUIRE(f.Load(100, 0xFFFFFFFFu));
    CHECK_EQ(f.cache.frameCount, 50u);
    CHECK_EQ(f.cache.loadedCount.load(), 50u);
    const MemoryBlock& video = f.cache.video->block;
    const MemoryBlock& audio = f.cache.audio->block;
    CHECK_EQ(video.size, 67108864u);
    CHECK_EQ(audio.size, 208786u);
    const size_t videoBytes = static_cast<size_t>(video.size), audioBytes = static_cast<size_t>(audio.size) * 2;
    const size_t committedVideo = CommittedAround(video.base), committedAudio = CommittedAround(audio.base);
    CHECK_EQ(committedVideo, PagesOf(videoBytes));
    CHECK_EQ(committedAudio, PagesOf(audioBytes));
    std::printf("  committed: video %zu bytes (block %zu), audio %zu bytes (block %zu), total %zu\n", committedVideo,
                videoBytes, committedAudio, audioBytes, committedVideo + committedAudio);

    // A repeated load keeps both blocks.
    void* const videoBase = video.base;
    void* const audioBase = audio.base;
    REQUIRE(f.Load(0, 0xFFFFFFFFu));
    CHECK(video.base == videoBase);
    CHECK(audio.base == audioBase);

    // Growth gives the old block back whole; release gives both back.
    f.cache.memoryLimit = 65u << 20;
    REQUIRE(f.Load(0, 0xFFFFFFFFu));
    CHECK(video.base != videoBase);
    CHECK(IsFree(videoBase));
    CHECK(IsFree(audioBase));
    CHECK_EQ(CommittedAround(video.base), PagesOf(65u << 20));
    void* const grownVideo = video.base;
    void* const grownAudio = audio.base;
    f.cache.ReleaseFrameMemory();
    CHECK(IsFree(grownVideo));
    CHECK(IsFree(grownAudio));
}

namespace {

// The pages a backing wrote to, each seen once as the system reports a first
// write to a guard page; the page past the allocation's guards is no access.
struct TouchedPages {
    unsigned char* base = nullptr;
    size_t pages = 0;
    std::vector<size_t> touched;
};
TouchedPages g_touched;

LONG CALLBACK OnTouch(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD& record = *info->ExceptionRecord;
    if (record.NumberParameters < 2 || !g_touched.base) return EXCEPTION_CONTINUE_SEARCH;
    const uintptr_t at = record.ExceptionInformation[1];
    const uintptr_t base = reinterpret_cast<uintptr_t>(g_touched.base);
    if (at < base || at >= base + g_touched.pages * PageSize()) return EXCEPTION_CONTINUE_SEARCH;
    const size_t page = (at - base) / PageSize();
    if (record.ExceptionCode == STATUS_GUARD_PAGE_VIOLATION) {
        g_touched.touched.push_back(page);
        return EXCEPTION_CONTINUE_EXECUTION;  // the guard is gone: the write goes through
    }
    // Only a backing that runs on past its range gets here.
    std::printf("  FAIL: a write past the range, at page %zu  [%s]\n", page, wine_test::NoteText().c_str());
    std::fflush(stdout);
    ExitProcess(3);
}

}  // namespace

// Backing a range writes to every page it spans and to no other, wherever
// the range starts in a page and however short it is: the pages are counted
// from the one that holds its first byte to the one that holds its last.
WINE_TEST(BackingARangeWritesToEveryPageItSpansAndNoOther) {
    const size_t page = PageSize();
    struct Case {
        const char* what;
        size_t offset;  // of the first byte, in its page
        size_t bytes;
    } cases[] = {
        {"one byte", 0, 1},
        {"less than a page, inside one", 100, 200},
        {"a whole page", 0, page},
        {"a page's worth from inside a page", 100, page},
        {"two bytes across a page's end", page - 1, 2},
        {"three pages' worth from the middle of a page", page / 2, 3 * page},
        {"a slot of 84 x 64 pictures, from inside a page", 2000, 84 * 64 * 3},
    };
    void* const handler = AddVectoredExceptionHandler(0, OnTouch);  // behind the backing's own
    REQUIRE(handler != nullptr);
    for (const Case& c : cases) {
        wine_test::Note note(c.what);
        const size_t spanned = (c.offset + c.bytes + page - 1) / page;
        // A guard page before and after the range's pages, then one of no access.
        const size_t pages = spanned + 3;
        auto* base = static_cast<unsigned char*>(VirtualAlloc(nullptr, pages * page, MEM_RESERVE, PAGE_NOACCESS));
        REQUIRE(base != nullptr);
        REQUIRE(VirtualAlloc(base, (pages - 1) * page, MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD) == base);
        g_touched = TouchedPages{base, pages, {}};
        CHECK(BackPages(base + page + c.offset, c.bytes));
        std::sort(g_touched.touched.begin(), g_touched.touched.end());
        std::string got, want;
        for (size_t k : g_touched.touched) got += " " + std::to_string(k);
        for (size_t k = 1; k <= spanned; ++k) want += " " + std::to_string(k);
        CHECK_EQ(got, want);  // pages counted from the allocation's first, a guard
        g_touched = TouchedPages{};
        VirtualFree(base, 0, MEM_RELEASE);
    }
    RemoveVectoredExceptionHandler(handler);
}
