#include "cache/loader.h"
#include "cache/loader_thread_posix.h"
#include "cache/page_memory_posix.h"
#include "cache/preview_cache.h"
#include "cache/sizing.h"
#include "host_api/plugin_window.h"
#include "tests/native/support/fake_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>

namespace {

// Sizes `cache` for a load from `first` as the load command does: the host's
// answers first, then the sizing.
void SizeFor(PreviewCache& cache, FakeHost& host, int32_t first, uint32_t requested) {
    SizeRun(cache, ReadRunFigures(&host.table, host.edit()), first, requested);
}

}  // namespace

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

// What the user is told to set when the limit holds no picture: enough for one slot.
TEST(CacheSizing, TheSettingThatHoldsOnePicture) {
    struct Case {
        int32_t frameSize;
        int32_t mebibytes;
    } cases[] = {{0, 0}, {-3, 0}, {1, 1}, {1 << 20, 1}, {(1 << 20) + 1, 2}, {84 * 64 * 3, 1},
                 {1284 * 724 * 3, 3}, {INT32_MAX, 2048}};
    for (const Case& c : cases) {
        EXPECT_EQ(MebibytesForOnePicture(c.frameSize), c.mebibytes) << "a slot of " << c.frameSize << " bytes";
        if (c.mebibytes > 0) {
            EXPECT_GE(MemoryLimitBytes(c.mebibytes), static_cast<uint64_t>(c.frameSize));
        }
    }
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

// How long a run RAM lets a load make: what it newly touches, pictures past
// the bytes the picture store holds in RAM and sound past the sound store's,
// stays within the free memory less the reserve.
TEST(CacheSizing, FramesWithinRam) {
    constexpr uint64_t KiB = 1024, MiB = KiB * KiB, GiB = MiB * KiB;
    struct Case {
        int line;
        uint64_t total, available, picturesHeld, soundHeld;
        uint64_t pictureSlot, soundSlot;
        uint32_t frames;
    } cases[] = {
        // The reserve is an eighth of physical memory, at most 1 GiB; the
        // sound's header (46 bytes) takes room too.
        {__LINE__, 4 * GiB, 3 * GiB, 0, 0, MiB, 0, 2559},
        {__LINE__, 24 * GiB, 20 * GiB, 0, 0, MiB, 0, 19 * 1024 - 1},
        // Pictures a run wrote are there to be written again.
        {__LINE__, 4 * GiB, 3 * GiB, GiB, 0, MiB, 0, 3583},
        // The sound store's bytes are no room for pictures...
        {__LINE__, 4 * GiB, 3 * GiB, 0, GiB, MiB, 0, 2560},
        // ...nor the pictures' for sound: n - 1024 + n MiB within 2560 MiB.
        {__LINE__, 4 * GiB, 3 * GiB, GiB, 0, MiB, MiB, 1791},
        // Sound and pictures both new: 2 MiB a frame.
        {__LINE__, 4 * GiB, 3 * GiB, 0, 0, MiB, MiB, 1279},
        // Less free than the reserve: only what the stores hold is reused.
        {__LINE__, GiB, 100 * MiB, 0, 0, MiB, 100 * KiB, 0},
        {__LINE__, GiB, 100 * MiB, 50 * MiB, 10 * MiB, MiB, 100 * KiB, 50},
        {__LINE__, GiB, 100 * MiB, 50 * MiB, 0, MiB, 100 * KiB, 0},
        // No limit to be had from RAM, and no overflow on the way.
        {__LINE__, UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, uint64_t{INT32_MAX}, uint64_t{UINT32_MAX}, UINT32_MAX},
        {__LINE__, 16 * GiB, 12 * GiB, 0, 0, 0, 0, UINT32_MAX},
        {__LINE__, 16 * GiB, 12 * GiB, 0, 0, uint64_t{INT32_MAX}, uint64_t{UINT32_MAX}, 1},
    };
    for (const Case& c : cases) {
        RamFigures ram;
        ram.total = c.total;
        ram.available = c.available;
        ram.pictureBytesHeld = c.picturesHeld;
        ram.soundBytesHeld = c.soundHeld;
        EXPECT_EQ(FramesWithinRam(ram, c.pictureSlot, c.soundSlot), c.frames) << "case at line " << c.line;
    }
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
    void Size(int32_t first, uint32_t requested) { SizeFor(cache, host, first, requested); }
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

// Runs of nothing. A picture that cannot be cached takes no picture memory:
// no block of the whole limit beside a run of 0 frames.
TEST_F(CacheSizeRun, RunsOfNothing) {
    struct Case {
        const char* what;
        uint32_t memoryLimit;
        int width, height;
    } cases[] = {
        {"limit below one picture", 935087, 640, 480},
        {"a limit of 0", 0, 640, 480},
        {"negative picture width", 64u << 20, -640, 480},
        {"negative picture height", 64u << 20, 640, -1},
        {"a slot past 2 GiB", 64u << 20, 100000, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost fresh;
        fresh.project.width = c.width;
        fresh.project.height = c.height;
        PreviewCache empty;
        empty.memoryLimit = c.memoryLimit;
        SizeFor(empty, fresh, 0, 0xFFFFFFFFu);
        EXPECT_EQ(empty.frameCount, 0u);
        EXPECT_EQ(empty.video->block.size, 0u);
        EXPECT_EQ(empty.video->block.base, nullptr);
        EXPECT_EQ(empty.video->block.section, nullptr);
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
        SizeFor(fallback, fresh, 0, 0xFFFFFFFFu);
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
        // The RAM cap, on either path: 12 GiB free of 16, less 1 GiB, holds
        // 12552 pictures with their sound (935088 + 5880 bytes a frame).
        {__LINE__, uint64_t{INT32_MAX} << 20, 597 * MiB, kAny, 16 * GiB, 12 * GiB, 12552ull * 935088, true, 12552,
         12552, 3000},
        {__LINE__, 64 * MiB, SIZE_MAX, kAny, 1 * GiB, 160 * MiB, 35 * 935088, false, 35, 35, 35},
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
        SizeFor(cache, host, 0, 0xFFFFFFFFu);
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
    // Less RAM free now than the reserve. Memory the stores hold but no run
    // wrote holds no RAM: there is none to reuse, and no room for more.
    g_pageMemory.physicalTotal = 256u << 20;
    g_pageMemory.physicalAvailable = 10u << 20;
    Size(0, 0xFFFFFFFFu);
    EXPECT_EQ(cache.video->block.section, section) << "kept all the same";
    EXPECT_EQ(cache.frameCount, 0u);
    // What a run of 100 frames wrote stays in RAM, to be written again, where
    // a window maps it: the window a frame is shown through holds slots 0 to
    // 70. The section's other written pages no view maps are the system's.
    cache.video->NoteWritten(100 * static_cast<uint64_t>(cache.video->frameSize));
    cache.audio->NoteWritten(kWaveHeaderSamples + 100 * static_cast<uint64_t>(cache.audio->frameSize));
    Size(0, 0xFFFFFFFFu);
    EXPECT_EQ(cache.frameCount, 0u);
    ASSERT_NE(cache.video->FrameAt(0), nullptr);
    Size(0, 0xFFFFFFFFu);
    EXPECT_EQ(cache.frameCount, 71u);
    g_pageMemory.physicalTotal = uint64_t{1} << 40;
    g_pageMemory.physicalAvailable = uint64_t{1} << 40;
    EXPECT_EQ(cache.video->block.section, section);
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
        SizeFor(run, silent, 0, 0xFFFFFFFFu);
        EXPECT_EQ(run.frameCount, 71u) << channels << " channels, " << samples << " samples";
    }
}

// The worked example of a 16 GiB machine with 12 GiB free and a limit of
// 20000 MB: a 200-frame selection at 1920 x 1080 writes 1.2 GB of the first
// load's block. The next loads find 1.2 GB less free, and that is all the
// first load took of RAM: the block the first load got is all they may have.
TEST(CacheSizeRunOnAFakeMachine, TheMemoryALoadWroteIsNotCountedTwice) {
    constexpr uint64_t GiB = uint64_t{1} << 30;
    FakeHost host;
    host.project.width = 1920;
    host.project.height = 1080;
    host.project.frameCount = 5000;
    PreviewCache cache;
    cache.memoryLimit = MemoryLimitBytes(20000);
    g_pageMemory.physicalTotal = 16 * GiB;
    g_pageMemory.physicalAvailable = 12 * GiB;
    SizeFor(cache, host, 0, 200);
    const uint64_t first = cache.video->block.size;
    EXPECT_LE(first, 11 * GiB);
    EXPECT_EQ(cache.frameCount, 200u);
    for (int load = 2; load <= 4; ++load) {
        SCOPED_TRACE("load " + std::to_string(load));
        // What the loader wrote, as the cache notes it when the loader is joined.
        cache.video->NoteWritten(200 * static_cast<uint64_t>(cache.video->frameSize));
        cache.audio->NoteWritten(kWaveHeaderSamples + 200 * static_cast<uint64_t>(cache.audio->frameSize));
        g_pageMemory.physicalAvailable = 12 * GiB - cache.video->BytesInRam() - cache.audio->BytesInRam();
        SizeFor(cache, host, 0, 200);
        EXPECT_EQ(cache.video->block.size, first);
    }
    RestorePageMemoryDefaults();
}

// Real loads on a machine of 16 MiB whose system and other programs use some
// of it, with a limit far above the machine's RAM. The machine keeps of each
// store the bytes its loads wrote (until the memory is replaced or given
// back), worked out here from what the loads did. No load makes the pictures
// and the sound held pass the RAM the machine can spare (its free memory less
// an eighth of all of it), whatever the runs before it held: repeated loads,
// a short run after a long one, a long one after a short one, the rest of
// the system taking memory and giving it back, and a load after the memory
// was released.
TEST(CacheSizeRunOnAFakeMachine, PicturesAndSoundStayWithinTheRamTheMachineCanSpare) {
    constexpr uint64_t MiB = 1u << 20;
    constexpr uint64_t kTotal = 16 * MiB;
    constexpr uint32_t kAll = 0xFFFFFFFFu;
    FakeHost host;
    host.project.width = 80;  // cached at 84 x 64: 16128 bytes, and 5880 of sound, a frame
    host.project.height = 60;
    host.project.frameCount = 3000;
    PreviewCache cache;
    cache.memoryLimit = uint64_t{1} << 30;
    struct Kept {
        const void* memory = nullptr;
        uint64_t size = 0;
        uint64_t bytes = 0;
    } pictures, sound;
    const auto keep = [](Kept& kept, const MemoryBlock& block, uint64_t written) {
        const void* memory = block.base ? block.base : block.section;
        if (memory != kept.memory || block.size != kept.size) kept = Kept{memory, block.size, 0};
        kept.bytes = std::max(kept.bytes, written);
    };
    struct Load {
        const char* what;
        uint64_t others;  // what the rest of the machine uses
        int32_t first;
        uint32_t requested;
        bool releasedBefore = false;  // the release command first
    } loads[] = {
        {"a short run", 4 * MiB, 0, 100},
        {"the same again", 4 * MiB, 0, 100},
        {"a long run after a short one", 4 * MiB, 0, kAll},
        {"a short run after a long one", 4 * MiB, 100, 50},
        {"a long run again", 4 * MiB, 0, kAll},
        {"the system takes 2 MiB more", 6 * MiB, 0, kAll},
        {"and gives 5 MiB back", 1 * MiB, 0, kAll},
        {"a short run once more", 1 * MiB, 0, 150},
        {"a long run after a release", 4 * MiB, 0, kAll, true},
    };
    TakePostedMessages();
    for (const Load& load : loads) {
        SCOPED_TRACE(load.what);
        if (load.releasedBefore) {
            cache.ReleaseFrameMemory();
            pictures = sound = Kept{};  // the machine has it back
        }
        const uint64_t before = pictures.bytes + sound.bytes;
        g_pageMemory.physicalTotal = kTotal;
        g_pageMemory.physicalAvailable = kTotal > load.others + before ? kTotal - load.others - before : 0;
        ASSERT_TRUE(StartLoading(cache, &host.table, host.edit(), ReadRunFigures(&host.table, host.edit()), load.first,
                                 load.requested));
        WaitForPostedMessage(WM_LOAD_DONE);
        StopLoading(cache);
        TakePostedMessages();
        const uint64_t loaded = cache.loadedCount.load();
        EXPECT_EQ(loaded, cache.frameCount) << "the whole run was loaded";
        keep(pictures, cache.video->block, loaded * static_cast<uint64_t>(cache.video->frameSize));
        keep(sound, cache.audio->block, (kWaveHeaderSamples + loaded * static_cast<uint64_t>(cache.audio->frameSize)) * 2);
        const uint64_t after = pictures.bytes + sound.bytes;
        const uint64_t spare = kTotal - load.others - RamReserve(kTotal);
        // A load adds nothing past what the machine can spare; with none to
        // spare, it reuses what it holds.
        EXPECT_LE(after, std::max(before, spare)) << loaded << " frames; " << after << " bytes held";
        // A long run takes what can be spared, short of one frame's pictures and sound.
        if (load.requested == kAll && spare > before) {
            EXPECT_GT(after + 16128 + 5880, spare) << loaded << " frames";
        }
    }
    RestorePageMemoryDefaults();
}

// The pictures in a section: the loader unmaps each window as it moves on,
// and written pages that no view maps are the system's (on its standby list
// they count in the free figure already). A larger run after one so held
// newly touches, pictures and sound, no more than the machine can spare;
// only the window a frame is shown through holds its written pages again.
TEST(CacheSizeRunOnAFakeMachine, ASectionsWrittenPagesNoLongerMappedAreNotCountedAsHeld) {
    constexpr uint64_t MiB = 1u << 20;
    constexpr uint64_t kTotal = 16 * MiB;
    constexpr uint64_t kPicture = 16128, kSound = 5880;  // a frame's bytes: 84 x 64 x 3; 2 x 1470 x 2
    FakeHost host;
    host.project.width = 80;
    host.project.height = 60;
    host.project.frameCount = 3000;
    PreviewCache cache;
    cache.memoryLimit = uint64_t{1} << 30;
    g_pageMemory.refusePagesAbove = 4 * MiB;  // the sound's block is granted, the pictures' is not
    g_pageMemory.physicalTotal = kTotal;
    uint64_t soundHeld = 0;  // the sound's block stays in the process
    const auto load = [&](uint64_t others) {
        g_pageMemory.physicalAvailable = kTotal - others - soundHeld;
        ASSERT_TRUE(StartLoading(cache, &host.table, host.edit(), ReadRunFigures(&host.table, host.edit()), 0,
                                 0xFFFFFFFFu));
        WaitForPostedMessage(WM_LOAD_DONE);
        StopLoading(cache);
        TakePostedMessages();
        ASSERT_NE(cache.video->block.section, nullptr);
        const uint64_t loaded = cache.loadedCount.load();
        const uint64_t sound = kWaveHeaderBytes + loaded * kSound;
        const uint64_t touched = loaded * kPicture + (sound > soundHeld ? sound - soundHeld : 0);
        const uint64_t spare = kTotal - others - soundHeld - RamReserve(kTotal);
        EXPECT_LE(touched, spare) << loaded << " frames";
        EXPECT_GT(touched + kPicture + kSound, spare) << loaded << " frames: what can be spared is taken";
        soundHeld = std::max(soundHeld, sound);
    };
    TakePostedMessages();
    {
        SCOPED_TRACE("a run while the rest of the machine takes 8 MiB");
        load(8 * MiB);
    }
    const uint64_t firstRun = cache.loadedCount.load();
    EXPECT_EQ(cache.video->BytesInRam(), 0u) << "no window maps the written pages";
    {
        SCOPED_TRACE("a larger run once it takes 4 MiB");
        load(4 * MiB);
    }
    EXPECT_GT(cache.loadedCount.load(), firstRun);
    // A frame shown maps the window thread's window: what the run wrote
    // there is held again, and nothing beyond what was written.
    ASSERT_NE(cache.video->FrameAt(0, SlotUser::Window), nullptr);
    EXPECT_EQ(cache.video->BytesInRam(), cache.loadedCount.load() * kPicture);
    EndSlotUse(cache.video->block, SlotUser::Window);
    EXPECT_EQ(cache.video->BytesInRam(), 0u);
    RestorePageMemoryDefaults();
}
