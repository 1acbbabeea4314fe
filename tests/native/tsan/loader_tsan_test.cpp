// The loader's shared state under ThreadSanitizer: the window thread reads the
// loaded count, the loading flag and every reported slot while the loader
// writes the next ones, cancels loads midway and starts the next at once.
#include "cache/loader.h"
#include "cache/loader_thread_posix.h"
#include "cache/page_memory_posix.h"
#include "cache/preview_cache.h"
#include "host_api/plugin_window.h"
#include "tests/native/support/fake_host.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// What the window does with a reported frame: read it whole.
unsigned ReadSlots(const PreviewCache& cache, uint32_t slot) {
    unsigned sum = 0;
    // A compact run's frame is decoded from the block and its index entry.
    const unsigned char* picture = cache.video->Picture(slot);
    sum += static_cast<unsigned>(cache.video->BytesUsed(slot + 1));
    for (int i = 0; i < cache.video->frameSize; ++i) sum += picture[i];
    const short* samples = cache.audio->FrameAt(slot);
    for (int i = 0; i < cache.audio->frameSize; ++i) sum += static_cast<unsigned short>(samples[i]);
    return sum;
}

}  // namespace

struct Path {
    const char* name;
    int width, height, frames, rounds;
    uint32_t limit;
    size_t largestBlock;
    bool compact;
};

class LoaderTsan : public ::testing::TestWithParam<Path> {};

// One block; a section whose slots span two of the loader's and the
// window's windows (71 slots of 644 x 484 each); and a block of frames kept
// compressed.
INSTANTIATE_TEST_SUITE_P(Paths, LoaderTsan,
                         ::testing::Values(Path{"block", 32, 24, 40, 6, 1u << 20, SIZE_MAX, false},
                                           Path{"section", 640, 480, 100, 2, 100u << 20, 1u << 20, false},
                                           Path{"compact", 32, 24, 40, 6, 1u << 20, SIZE_MAX, true}),
                         [](const ::testing::TestParamInfo<Path>& info) { return info.param.name; });

TEST_P(LoaderTsan, WindowReadsWhileTheLoaderWrites) {
    const Path& path = GetParam();
    FakeHost host;
    host.project.frameCount = path.frames;
    host.project.width = path.width;
    host.project.height = path.height;
    host.project.samplesPerFrame = 100;
    PreviewCache cache;
    cache.memoryLimit = path.limit;
    cache.compactFrames = path.compact;
    g_pageMemory.refusePagesAbove = path.largestBlock;
    TakePostedMessages();

    unsigned checksum = 0;
    for (int round = 0; round < path.rounds; ++round) {
        const bool cancel = round % 2 == 1;
        ASSERT_TRUE(StartLoading(cache, &host.table, host.edit(), ReadRunFigures(&host.table, host.edit()), round, 0xFFFFFFFFu));
        bool done = false;
        uint32_t reported = 0;
        while (!done) {
            // Like the player stepping through what is there so far.
            const uint32_t loaded = cache.loadedCount.load();
            if (loaded > 0) checksum += ReadSlots(cache, loaded - 1);
            checksum += cache.loading.load();
            for (const PostedMessage& m : TakePostedMessages()) {
                if (m.message == WM_LOAD_PROGRESS) {
                    EXPECT_EQ(static_cast<uint32_t>(m.lParam), reported) << "round " << round;
                    checksum += ReadSlots(cache, static_cast<uint32_t>(m.lParam));
                    ++reported;
                } else {
                    EXPECT_EQ(m.message, WM_LOAD_DONE);
                    EXPECT_EQ(m.wParam, reported);
                    done = true;
                }
            }
            if (cancel && reported >= 3 && cache.loading.load()) StopLoading(cache);  // the stop command
            std::this_thread::yield();
        }
        StopLoading(cache);  // the WM_LOAD_DONE handling
        EXPECT_EQ(cache.loadedCount.load(), reported);
        if (!cancel) {
            EXPECT_EQ(reported, cache.frameCount) << "round " << round;
        }
    }
    g_pageMemory.refusePagesAbove = SIZE_MAX;
    EXPECT_EQ(cache.video->block.section != nullptr, path.largestBlock != SIZE_MAX);
    EXPECT_EQ(cache.video->compact, path.compact);
    EXPECT_NE(checksum, 0u);
}
