#include "cache/page_memory_posix.h"
#include "cache/preview_cache.h"
#include "cache/sizing.h"
#include "tests/native/support/fake_host.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <utility>

TEST(CacheSizing, CachedPictureShape) {
    struct Case {
        int w, h, quality;
        int width, height, frameSize;
    } cases[] = {
        {640, 480, 100, 644, 484, 935088},
        {640, 480, 50, 324, 244, 237168},
        {640, 480, 25, 164, 124, 61008},
        {640, 480, 30, 196, 148, 196 * 148 * 3},  // 640 x 0.3 is exactly 192.0
        {320, 240, 100, 324, 244, 237168},        // a multiple of 4 still grows by 4
        {321, 241, 100, 324, 244, 237168},
        {320, 240, 99, 320, 240, 230400},         // the only way to the host's own size
        {100, 100, 29, 32, 32, 3072},             // 100 x 0.29 = 28.999999999999996
        {640, 480, 0, 4, 4, 48},
        {0, 0, 100, 4, 4, 48},
        {1920, 1080, 100, 1924, 1084, 6256848},
        // The host's bad answers: nothing that could be cached.
        {-5, 10, 100, 0, 0, 0},
        {640, -1, 100, 0, 0, 0},
        {640, 480, -10, 0, 0, 0},
        {100000, 100000, 100, 0, 0, 0},  // a slot past 2 GiB
        {INT_MAX, 1, 100, 0, 0, 0},      // a side past 32 bits once 4 is added
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " at " + std::to_string(c.quality));
        const VideoShape shape = ShapeVideo(c.w, c.h, c.quality / 100.0);
        EXPECT_EQ(shape.width, c.width);
        EXPECT_EQ(shape.height, c.height);
        EXPECT_EQ(shape.frameSize, c.frameSize);
    }
}

TEST(CacheSizing, MemoryLimitFromTheSetting) {
    struct Case {
        int line;
        int32_t mebibytes;
        uint64_t bytes;
    } cases[] = {
        {__LINE__, 4, 4u << 20},
        {__LINE__, 0, 0},
        {__LINE__, 1, 1u << 20},
        {__LINE__, 4095, 4095u << 20},
        // Counted in 64 bits: never a wrapped small count (4096 once gave 0, 5000 gave 904 MiB).
        {__LINE__, 4096, 4ull << 30},
        {__LINE__, 8192, 8ull << 30},
        {__LINE__, INT32_MAX, uint64_t{INT32_MAX} << 20},
        // A damaged store: nothing, not 4 GiB.
        {__LINE__, -1, 0},
        {__LINE__, INT32_MIN, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(MemoryLimitBytes(c.mebibytes), c.bytes) << "case at line " << c.line;
}

TEST(CacheSizing, CapacitiesAndBlocks) {
    EXPECT_EQ(VideoCapacity(67108864, 935088), 71u);
    EXPECT_EQ(VideoCapacity(4u << 20, 6256848), 0u) << "4 MiB holds no full-HD picture";
    EXPECT_EQ(VideoCapacity(0, 48), 0u);
    EXPECT_EQ(VideoCapacity(67108864, 0), 0u);
    EXPECT_EQ(AudioBlockSamples(71, 2940), 208786u);
    EXPECT_EQ(AudioCapacity(208786, 2940), 71u);
    EXPECT_EQ(AudioCapacity(208785 - 46, 2940), 70u);
    EXPECT_EQ(AudioCapacity(22, 1), 0u) << "no room behind the header";
    EXPECT_EQ(AudioCapacity(208786, 0), 0u);
    // Cut to the whole slots whose bytes a WAV header can count, never wrapped.
    EXPECT_EQ(AudioBlockSamples(0x80000000u, 4), 2147483622u) << "whole slots below (2^32 - 1 - 46) / 2 samples";
    EXPECT_EQ(AudioBlockSamples(1u << 20, 4), (4u << 20) + 46);
    EXPECT_EQ(AudioFrameSize(2, 1470), 2940);
    EXPECT_EQ(AudioFrameSize(0, 1470), 0);
    EXPECT_EQ(AudioFrameSize(2, 0), 0);
    EXPECT_EQ(AudioFrameSize(-2, -1470), 0) << "two wrongs make no slot";
    EXPECT_EQ(AudioFrameSize(65536, 65536), 0);
}

TEST(CacheSizing, PictureMemoryCap) {
    constexpr uint64_t MiB = 1u << 20, GiB = uint64_t{1} << 30;
    // The reserve is an eighth of physical memory, at most 1 GiB.
    EXPECT_EQ(PictureMemoryCap(4 * GiB, 3 * GiB, 0), 3 * GiB - 512 * MiB);
    EXPECT_EQ(PictureMemoryCap(24 * GiB, 20 * GiB, 0), 19 * GiB);
    EXPECT_EQ(PictureMemoryCap(24 * GiB, 20 * GiB, 2 * GiB), 21 * GiB) << "what the stores hold counts as free";
    EXPECT_EQ(PictureMemoryCap(1 * GiB, 100 * MiB, 0), 0u) << "less than the reserve: nothing";
    EXPECT_EQ(PictureMemoryCap(UINT64_MAX, UINT64_MAX, UINT64_MAX), UINT64_MAX - GiB) << "no overflow";
}

TEST(CacheSizing, RunLength) {
    struct Case {
        uint32_t requested, videoCapacity, audioCapacity;
        int first, total;
        uint32_t expected;
    } cases[] = {
        {0xFFFFFFFFu, 71, 71, 100, 150, 50},  // 71 fit, clamped to the project's end
        {0xFFFFFFFFu, 71, 71, 0, 150, 71},
        {10, 71, 71, 0, 150, 10},
        {10, 71, 5, 0, 150, 5},
        {10, 3, 71, 0, 150, 3},
        {0, 71, 71, 0, 150, 0},
        {10, 71, 71, 149, 150, 1},
        {10, 71, 71, 150, 150, 0},  // at or past the end: nothing, not 2^32 - n
        {10, 71, 71, 200, 150, 0},
        {10, 71, 71, -1, 150, 0},
        {10, 71, 71, 0, 0, 0},
        {10, 71, 71, 0, -5, 0},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, INT_MAX - 1, INT_MAX, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunLength(c.requested, c.videoCapacity, c.audioCapacity, c.first, c.total), c.expected)
            << "requested " << c.requested << ", capacities " << c.videoCapacity << "/" << c.audioCapacity
            << ", first " << c.first << " of " << c.total;
}

class CacheSizeRun : public ::testing::Test {
protected:
    FakeHost host;
    PreviewCache cache;

    void SetUp() override {
        host.project.width = 640;
        host.project.height = 480;
        host.project.frameCount = 150;
        host.project.videoRate = 30000;
        host.project.videoScale = 1001;
        cache.memoryLimit = 64u << 20;
    }
    void TearDown() override { RestorePageMemoryDefaults(); }
    void Size(int32_t first, uint32_t requested) { SizeRun(cache, &host.table, host.edit(), first, requested); }
};

TEST_F(CacheSizeRun, SixtyFourMebibytesAtFullQuality) {
    Size(100, 0xFFFFFFFFu);
    EXPECT_DOUBLE_EQ(cache.frameRate, 30000.0 / 1001.0);
    EXPECT_EQ(cache.video->block.size, 67108864u);
    EXPECT_EQ(cache.video->width, 644);
    EXPECT_EQ(cache.video->height, 484);
    EXPECT_EQ(cache.video->capacity, 71u);
    EXPECT_EQ(cache.audio->channels, 2);
    EXPECT_EQ(cache.audio->frameSize, 2940);
    EXPECT_EQ(cache.audio->block.size, 208786u) << "71 x 2940 + 46 samples";
    EXPECT_EQ(cache.audio->capacity, 71u);
    EXPECT_EQ(cache.firstFrame, 100);
    EXPECT_EQ(cache.frameCount, 50u) << "71 fit; the project ends 50 frames on";

    Size(0, 10);
    EXPECT_EQ(cache.frameCount, 10u);
}

TEST_F(CacheSizeRun, RepeatedSizingAllocatesNothingAndLimitsOnlyGrow) {
    Size(0, 0xFFFFFFFFu);
    void* video = cache.video->block.base;
    void* audio = cache.audio->block.base;
    const int before = g_pageMemory.pageAllocations;
    Size(0, 0xFFFFFFFFu);
    EXPECT_EQ(g_pageMemory.pageAllocations, before);
    EXPECT_EQ(cache.video->block.base, video);
    EXPECT_EQ(cache.audio->block.base, audio);

    cache.memoryLimit = 4u << 20;  // lowered: the larger block stays
    Size(0, 0xFFFFFFFFu);
    EXPECT_EQ(cache.video->block.size, 67108864u);
    EXPECT_EQ(cache.video->capacity, 71u);

    cache.ReleaseFrameMemory();
    Size(0, 0xFFFFFFFFu);
    EXPECT_EQ(cache.video->block.size, 4u << 20);
    EXPECT_EQ(cache.video->capacity, 4u);
    EXPECT_EQ(cache.frameCount, 4u);
}

TEST_F(CacheSizeRun, RunsOfNothing) {
    struct Case {
        const char* what;
        int channels;
        int samplesPerFrame;
        uint32_t memoryLimit;
        int width;
    } cases[] = {
        {"limit below one picture", 2, 1470, 935087, 640},
        {"a limit of 0", 2, 1470, 0, 640},
        {"negative picture width", 2, 1470, 64u << 20, -640},
    };
    for (const Case& c : cases) {
        FakeHost fresh;
        fresh.project.width = c.width;
        fresh.project.height = 480;
        fresh.project.channels = c.channels;
        fresh.project.samplesPerFrame = c.samplesPerFrame;
        PreviewCache empty;
        empty.memoryLimit = c.memoryLimit;
        SizeRun(empty, &fresh.table, fresh.edit(), 0, 0xFFFFFFFFu);
        EXPECT_EQ(empty.frameCount, 0u) << c.what;
    }
}

// A process that cannot give the limit in one block and a system that refuses
// sections too: the picture block is the first halving of the limit that is
// granted, the run follows it.
TEST_F(CacheSizeRun, ARefusedLimitFallsBackToTheFirstHalvingGranted) {
    struct Case {
        int line;
        uint64_t limit;
        size_t largestGranted;
        int width, height;  // the host's frame
        uint64_t block;     // bytes held afterwards
        uint32_t capacity;
    } cases[] = {
        {__LINE__, 64u << 20, SIZE_MAX, 640, 480, 64u << 20, 71},  // granted as asked
        {__LINE__, 64u << 20, 20u << 20, 640, 480, 16u << 20, 17},
        {__LINE__, 1800u << 20, 598u << 20, 640, 480, 450u << 20, 504},  // a fresh 32-bit process
        {__LINE__, 4ull << 30, 598u << 20, 640, 480, 512u << 20, 574},  // UseMemory 4096
        // Not even one slot can be had: no block, an empty run.
        {__LINE__, 64u << 20, 900000, 640, 480, 0, 0},
        {__LINE__, 1800u << 20, 4u << 20, 1920, 1080, 0, 0},  // a full-HD slot needs 6 MB
        {__LINE__, 0, SIZE_MAX, 640, 480, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        FakeHost fresh;
        fresh.project.width = c.width;
        fresh.project.height = c.height;
        fresh.project.frameCount = 1000;
        PreviewCache fallback;
        fallback.memoryLimit = c.limit;
        g_pageMemory.refusePagesAbove = c.largestGranted;
        g_pageMemory.refuseSectionsAbove = 0;
        SizeRun(fallback, &fresh.table, fresh.edit(), 0, 0xFFFFFFFFu);
        RestorePageMemoryDefaults();
        EXPECT_EQ(fallback.video->block.size, c.block);
        EXPECT_EQ(fallback.video->block.base == nullptr, c.block == 0);
        EXPECT_EQ(fallback.video->capacity, c.capacity);
        EXPECT_EQ(fallback.audio->capacity, c.capacity) << "the sound follows the pictures";
        EXPECT_EQ(fallback.frameCount, c.capacity);
    }
}

TEST_F(CacheSizeRun, ARepeatedLoadAfterAFallbackKeepsItsBlock) {
    g_pageMemory.refusePagesAbove = 20u << 20;
    g_pageMemory.refuseSectionsAbove = 0;
    Size(0, 0xFFFFFFFFu);
    void* video = cache.video->block.base;
    const int allocations = g_pageMemory.pageAllocations;
    Size(0, 0xFFFFFFFFu);
    RestorePageMemoryDefaults();
    EXPECT_EQ(g_pageMemory.pageAllocations, allocations) << "asked again, but nothing obtained";
    EXPECT_EQ(cache.video->block.base, video);
    EXPECT_EQ(cache.video->block.size, 16u << 20);
    // Once the limit can be had, the next load grows to it.
    Size(0, 0xFFFFFFFFu);
    EXPECT_EQ(cache.video->block.size, 64u << 20);
}

TEST_F(CacheSizeRun, NoVideoBlockAtAllGivesNoRun) {
    g_pageMemory.refusePagesAbove = 0;
    g_pageMemory.refuseSectionsAbove = 0;
    Size(0, 0xFFFFFFFFu);
    RestorePageMemoryDefaults();
    EXPECT_EQ(cache.video->block.base, nullptr);
    EXPECT_EQ(cache.video->capacity, 0u);
    EXPECT_EQ(cache.frameCount, 0u);
    EXPECT_EQ(cache.video->width, 644) << "the shape is still set";
}

// Beyond one block: the limit is held in a section of the paging file, the
// capacity is its byte count / the slot size, sizes stay right past 32 bits,
// and no load holds more than the machine keeps in RAM.
TEST(CacheSizeRunBeyondOneBlock, SectionsAndTheRamCap) {
    constexpr uint64_t MiB = 1u << 20, GiB = uint64_t{1} << 30;
    constexpr uint64_t kAny = UINT64_MAX;
    struct Case {
        int line;
        uint64_t limit;
        size_t largestBlock;
        uint64_t largestSection;
        uint64_t ramTotal, ramAvailable;
        uint64_t held;  // picture bytes afterwards
        bool section;
        uint32_t videoCapacity, audioCapacity, run;
    } cases[] = {
        // A granted block: unchanged.
        {__LINE__, 64 * MiB, SIZE_MAX, kAny, kAny, kAny, 64 * MiB, false, 71, 71, 71},
        // A refused block: a section of the whole limit (a 32-bit process).
        {__LINE__, 1800 * MiB, 598 * MiB, kAny, kAny, kAny, 1800 * MiB, true, 2018, 2018, 2018},
        {__LINE__, 2500 * MiB, 597 * MiB, kAny, kAny, kAny, 2500 * MiB, true, 2803, 2803, 2803},
        {__LINE__, 8192 * MiB, 597 * MiB, kAny, kAny, kAny, 8192 * MiB, true, 9186, 9186, 3000},
        // Sections refused above 1 GiB (the commit limit): half the limit fits.
        {__LINE__, 1800 * MiB, 598 * MiB, 1 * GiB, kAny, kAny, 900 * MiB, true, 1009, 1009, 1009},
        // The RAM cap, on either path: 12 GiB free of 16, less 1 GiB.
        {__LINE__, uint64_t{INT32_MAX} << 20, 597 * MiB, kAny, 16 * GiB, 12 * GiB, 11 * GiB, true, 12631, 12631,
         3000},
        {__LINE__, 64 * MiB, SIZE_MAX, kAny, 1 * GiB, 160 * MiB, 32 * MiB, false, 35, 35, 35},
        // The sound block refused at full length: halved, and the run cut to
        // the frames whose sound it holds.
        {__LINE__, 64 * MiB, 300 * 1024, kAny, kAny, kAny, 64 * MiB, true, 71, 35, 35},
        // Only one frame's sound (5926 bytes) can be had: still a run.
        {__LINE__, 64 * MiB, 6000, kAny, kAny, kAny, 64 * MiB, true, 71, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        FakeHost host;
        host.project.width = 640;
        host.project.height = 480;
        host.project.frameCount = 3000;
        PreviewCache cache;
        cache.memoryLimit = c.limit;
        g_pageMemory.refusePagesAbove = c.largestBlock;
        g_pageMemory.refuseSectionsAbove = c.largestSection;
        g_pageMemory.physicalTotal = c.ramTotal;
        g_pageMemory.physicalAvailable = c.ramAvailable;
        SizeRun(cache, &host.table, host.edit(), 0, 0xFFFFFFFFu);
        RestorePageMemoryDefaults();
        EXPECT_EQ(cache.video->block.size, c.held);
        EXPECT_EQ(cache.video->block.section != nullptr, c.section);
        EXPECT_EQ(cache.video->block.base != nullptr, !c.section);
        EXPECT_EQ(cache.video->capacity, c.videoCapacity);
        EXPECT_EQ(cache.audio->capacity, c.audioCapacity);
        EXPECT_EQ(cache.frameCount, c.run);
    }
}

TEST_F(CacheSizeRun, ARepeatedSectionLoadCreatesNothingAndReleaseGivesItBack) {
    cache.memoryLimit = 150u << 20;
    g_pageMemory.refusePagesAbove = 64u << 20;
    Size(0, 0xFFFFFFFFu);
    void* section = cache.video->block.section;
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(cache.video->capacity, 168u);
    const int sections = g_pageMemory.sectionsCreated;
    const int pages = g_pageMemory.pageAllocations;
    Size(0, 0xFFFFFFFFu);
    EXPECT_EQ(g_pageMemory.sectionsCreated, sections);
    EXPECT_EQ(g_pageMemory.pageAllocations, pages);
    EXPECT_EQ(cache.video->block.section, section);
    // Less RAM free now: what the stores hold counts as free, nothing is lost.
    g_pageMemory.physicalTotal = 256u << 20;
    g_pageMemory.physicalAvailable = 10u << 20;
    Size(0, 0xFFFFFFFFu);
    g_pageMemory.physicalTotal = uint64_t{1} << 40;
    g_pageMemory.physicalAvailable = uint64_t{1} << 40;
    EXPECT_EQ(cache.video->block.section, section);
    EXPECT_EQ(cache.frameCount, 150u);
    // A refused growth keeps what the store had.
    cache.memoryLimit = 300u << 20;
    g_pageMemory.refuseSectionsAbove = 200u << 20;
    Size(0, 0xFFFFFFFFu);
    g_pageMemory.refuseSectionsAbove = UINT64_MAX;
    EXPECT_EQ(cache.video->block.section, section);
    EXPECT_EQ(cache.video->block.size, 150u << 20);
    g_pageMemory.refusePagesAbove = SIZE_MAX;

    ASSERT_NE(cache.video->FrameAt(100), nullptr);
    cache.ReleaseFrameMemory();
    EXPECT_EQ(cache.video->block.section, nullptr);
    EXPECT_EQ(cache.video->block.size, 0u);
    EXPECT_EQ(g_pageMemory.viewBytes.load(), 0u) << "release unmaps every window";
}

// A project without sound plays its pictures in silence: the run follows them.
TEST_F(CacheSizeRun, NoSoundLeavesThePicturesTheirRun) {
    for (auto [channels, samples] : {std::pair{0, 1470}, std::pair{2, 0}}) {
        FakeHost silent;
        silent.project.width = 640;
        silent.project.height = 480;
        silent.project.channels = channels;
        silent.project.samplesPerFrame = samples;
        PreviewCache run;
        run.memoryLimit = 64u << 20;
        SizeRun(run, &silent.table, silent.edit(), 0, 0xFFFFFFFFu);
        EXPECT_EQ(run.frameCount, 71u) << channels << " channels, " << samples << " samples";
    }
}
