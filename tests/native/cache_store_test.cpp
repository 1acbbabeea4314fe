/*
 * Tests the page-backed video and audio frame stores and the preview cache that owns them,
 * counting allocations and mapped view bytes through the fake g_pageMemory. A store starts empty
 * and grows its block only through Reserve. Once frameSize and capacity are set by hand, FrameAt
 * maps a slot index to an address. ReleaseFrameMemory empties both stores and the run but keeps
 * the run's shape and timing. Section-backed stores map one window for each slot user, so a
 * pointer given to one user stays valid while another remaps.
 */
#include "cache/memory_store.h"
#include "cache/page_memory_posix.h"
#include "cache/preview_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Gives a byte view of a block address, so slot offsets are compared in bytes whatever the store's
// element type.
unsigned char* Bytes(void* p) { return static_cast<unsigned char*>(p); }

}  // namespace

TEST(CacheStore, NewStoresAreEmptyAndAllocateNothing) {
    // Constructing both stores and calling Reserve(0) must leave this counter unchanged.
    const int before = g_pageMemory.pageAllocations;
    VideoMemory video;
    AudioMemory audio;
    EXPECT_EQ(video.block.base, nullptr);
    EXPECT_EQ(video.block.size, 0u);
    EXPECT_EQ(video.FrameAt(0), nullptr);
    EXPECT_EQ(audio.FrameAt(0), nullptr);
    EXPECT_EQ(video.width, 0);
    EXPECT_EQ(video.height, 0);
    EXPECT_EQ(audio.channels, 0);
    EXPECT_TRUE(video.Reserve(0));
    EXPECT_EQ(video.block.base, nullptr) << "Reserve(0) leaves an empty store empty";
    EXPECT_EQ(g_pageMemory.pageAllocations, before);
}

TEST(CacheStore, ReserveOnlyGrows) {
    AudioMemory audio;
    ASSERT_TRUE(audio.Reserve(1000));
    void* first = audio.block.base;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(audio.block.size, 1000u);

    const int before = g_pageMemory.pageAllocations;
    EXPECT_TRUE(audio.Reserve(1000));
    EXPECT_TRUE(audio.Reserve(10));
    EXPECT_EQ(audio.block.base, first) << "a block never shrinks and is not replaced when large enough";
    EXPECT_EQ(audio.block.size, 1000u);
    EXPECT_EQ(g_pageMemory.pageAllocations, before);

    // A larger request replaces the block. The size counts shorts here, so index 4999 is the last
    // element of the 5000.
    ASSERT_TRUE(audio.Reserve(5000));
    EXPECT_NE(audio.block.base, first);
    EXPECT_EQ(audio.block.size, 5000u);
    // The whole block is usable memory (ASan-free mmap: touch both ends).
    static_cast<short*>(audio.block.base)[0] = 1;
    static_cast<short*>(audio.block.base)[4999] = 1;
}

TEST(CacheStore, RefusedGrowthKeepsTheOldBlock) {
    VideoMemory video;
    ASSERT_TRUE(video.Reserve(4096));
    void* old = video.block.base;
    // Makes the fake page memory refuse the allocation. Growth then fails, and the store keeps its
    // 4096-element block.
    g_pageMemory.refusePages = 1;
    EXPECT_FALSE(video.Reserve(8192));
    EXPECT_EQ(video.block.base, old);
    EXPECT_EQ(video.block.size, 4096u);

    // An empty store that is refused its first block stays empty rather than holding part of one.
    VideoMemory empty;
    g_pageMemory.refusePages = 1;
    EXPECT_FALSE(empty.Reserve(1));
    EXPECT_EQ(empty.block.base, nullptr);
    EXPECT_EQ(empty.block.size, 0u);
}

TEST(CacheStore, SlotAddresses) {
    AudioMemory audio;
    // Audio slots follow a 46-byte header and advance by frameSize two-byte samples, so slot 9
    // starts at 46 + 9 * 5880. Index 10 equals capacity and gives null, and so does 0xFFFFFFFF,
    // instead of a wrapped address.
    ASSERT_TRUE(audio.Reserve(10 * 2940 + 46));
    audio.frameSize = 2940;
    audio.capacity = 10;
    auto* base = Bytes(audio.block.base);
    EXPECT_EQ(Bytes(audio.FrameAt(0)), base + 46) << "slot 0 sits right behind the 46-byte header";
    EXPECT_EQ(Bytes(audio.FrameAt(9)), base + 46 + 9 * 5880);
    EXPECT_EQ(audio.FrameAt(10), nullptr);
    EXPECT_EQ(audio.FrameAt(0xFFFFFFFFu), nullptr);

    VideoMemory video;
    // Video slots have no header: 164 * 124 * 3 = 61008 bytes each, so slot 4 starts at 4 * 61008
    // = 244032.
    ASSERT_TRUE(video.Reserve(5 * 61008));
    video.width = 164;
    video.height = 124;
    video.frameSize = 61008;
    video.capacity = 5;
    EXPECT_EQ(video.FrameAt(0), Bytes(video.block.base));
    EXPECT_EQ(video.FrameAt(4), Bytes(video.block.base) + 244032);
    EXPECT_EQ(video.FrameAt(5), nullptr);
}

TEST(CacheStore, ReleaseFrameMemoryEmptiesBothStoresAndTheRun) {
    PreviewCache cache;
    ASSERT_TRUE(cache.video->Reserve(61008 * 3));
    ASSERT_TRUE(cache.audio->Reserve(3 * 2940 + 46));
    cache.video->width = 164;
    cache.video->height = 124;
    cache.video->frameSize = 61008;
    cache.video->capacity = 3;
    cache.audio->channels = 2;
    cache.audio->frameSize = 2940;
    cache.audio->capacity = 3;
    cache.firstFrame = 7;
    cache.loadedCount = 3;
    cache.frameCount = 3;
    cache.frameRate = 30.0;
    cache.playable = true;

    // The second release runs on stores that are already empty and must leave every value as the
    // first one did.
    for (int round = 0; round < 2; ++round) {
        cache.ReleaseFrameMemory();
        SCOPED_TRACE(round == 0 ? "first release" : "second release");
        EXPECT_EQ(cache.video->block.base, nullptr);
        EXPECT_EQ(cache.video->block.size, 0u);
        EXPECT_EQ(cache.audio->block.base, nullptr);
        EXPECT_EQ(cache.video->capacity, 0u);
        EXPECT_EQ(cache.audio->capacity, 0u);
        EXPECT_EQ(cache.video->frameSize, 0);
        EXPECT_EQ(cache.video->FrameAt(0), nullptr);
        EXPECT_EQ(cache.audio->FrameAt(0), nullptr);
        EXPECT_FALSE(cache.playable);
        EXPECT_EQ(cache.loadedCount.load(), 0u) << "a late completion must find nothing to play";
        EXPECT_EQ(cache.frameCount, 3u) << "the information box still shows the run's length";
        EXPECT_EQ(cache.firstFrame, 7);
        EXPECT_EQ(cache.frameRate, 30.0);
        EXPECT_EQ(cache.video->width, 164) << "the shape stays for the view-size commands";
        EXPECT_EQ(cache.video->height, 124);
        EXPECT_EQ(cache.audio->channels, 2);
    }
}

// A section mapped a window at a time: the slots on both sides of each
// window's edge keep their own bytes, one user's pointer survives the other's
// remapping, and the address space held stays one window for each user.
TEST(CacheStore, SectionWindowsHoldWholeSlots) {
    struct Case {
        int32_t frameSize;
        uint32_t slots;
    } cases[] = {
        {935088, 150},             // 71 to a window; neither meets the view alignment
        {(64 << 20) + 12345, 3},   // a slot larger than a window has one of its own
        {48, 1400000},             // 1398101 to a window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("slots of " + std::to_string(c.frameSize));
        const uint64_t before = g_pageMemory.viewBytes;
        {
            VideoMemory video;
            ASSERT_TRUE(TakeSection(video.block, uint64_t{static_cast<uint32_t>(c.frameSize)} * c.slots + 100));
            video.frameSize = c.frameSize;
            video.capacity = c.slots;
            const uint64_t slotBytes = static_cast<uint32_t>(c.frameSize);
            // Counts the whole slots that fit in one window, at least 1 when a slot is larger than
            // the window. With 935088-byte slots (71 to a window) and 150 slots, the edges are 0,
            // 70, 149, 71, 141 and 142, on both sides of each window boundary.
            const uint32_t perWindow = static_cast<uint32_t>(std::max<uint64_t>(1, kWindowBytes / slotBytes));
            std::vector<uint32_t> edges{0, perWindow - 1, c.slots - 1};
            if (perWindow < c.slots) edges.push_back(perWindow);
            if (2 * perWindow < c.slots) edges.insert(edges.end(), {2 * perWindow - 1, 2 * perWindow});
            // Gives each slot its own byte, k * 7 + 1, so a slot overwritten by a neighbour or
            // read through a stale window shows a wrong value.
            const auto fill = [](uint32_t k) { return static_cast<unsigned char>(k * 7 + 1); };
            // Writes go through the loader's mapping and reads through the default user's, so
            // every check crosses from one user's window to the other's.
            for (uint32_t k : edges) std::memset(video.FrameAt(k, SlotUser::Loader), fill(k), slotBytes);
            for (uint32_t k : edges) {
                const unsigned char* p = video.FrameAt(k);
                ASSERT_NE(p, nullptr);
                EXPECT_TRUE(std::all_of(p, p + slotBytes, [&](unsigned char b) { return b == fill(k); })) << k;
            }
            // This pointer into slot 0 comes from the default user. Mapping the last slot for the
            // loader must neither move it nor unmap it.
            const unsigned char* shown = video.FrameAt(0);
            ASSERT_NE(video.FrameAt(c.slots - 1, SlotUser::Loader), nullptr);
            EXPECT_EQ(shown[slotBytes - 1], fill(0)) << "the loader's remapping leaves the window's view alone";
            EXPECT_EQ(video.FrameAt(c.slots), nullptr);
            // Bounds one window by its whole slots, or by one slot when a slot is larger, plus 64
            // KiB of slack. The two users together hold at most twice that.
            const uint64_t window = std::max<uint64_t>(perWindow * slotBytes, slotBytes) + 64 * 1024;
            EXPECT_LE(g_pageMemory.viewBytes - before, 2 * window);
        }
        EXPECT_EQ(g_pageMemory.viewBytes.load(), before) << "destruction unmaps both windows";
    }
}
