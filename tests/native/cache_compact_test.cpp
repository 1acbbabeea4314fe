// Runs kept compressed: each frame compressed on its own into the video
// block by the loader, entered in the index, and decoded exact to the byte
// when shown; the run fills the block and ends where the next frame does
// not fit; bad entries and bad bytes fail cleanly, and never reach another
// frame's.
#include "cache/frame_codec.h"
#include "cache/loader.h"
#include "cache/loader_thread_posix.h"
#include "cache/page_memory_posix.h"
#include "cache/preview_cache.h"
#include "host_api/plugin_window.h"
#include "tests/native/support/fake_host.h"
#include "tests/support/frame_checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kAll = 0xFFFFFFFFu;

// A host picture that compresses as real footage does, or not at all: every
// third frame is noise, the others the coded pattern. Deterministic, so a
// test can make each frame again.
void MixedPicture(int frame, int width, int height, unsigned char* out) {
    const size_t bytes = static_cast<size_t>(width) * height * 3;
    if (frame % 3 == 0) {
        uint32_t state = 2463534242u ^ static_cast<uint32_t>(frame) * 2654435761u;
        for (size_t i = 0; i < bytes; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            out[i] = static_cast<unsigned char>(state);
        }
        return;
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const standin::Bgr p = standin::CodedPixel(frame, x, y);
            unsigned char* q = out + (static_cast<size_t>(y) * width + x) * 3;
            q[0] = p.b;
            q[1] = p.g;
            q[2] = p.r;
        }
}

int TAVELIN_CDECL MixedPixels(EditHandle edit, int frame, void* pixels, int* width, int* height) {
    FakeHost& host = *static_cast<FakeHost*>(edit);
    if (width) *width = host.project.width;
    if (height) *height = host.project.height;
    if (pixels) MixedPicture(frame, host.project.width, host.project.height, static_cast<unsigned char*>(pixels));
    return 1;
}

}  // namespace

class CompactStore : public ::testing::Test {
protected:
    FakeHost host;
    PreviewCache cache;

    void SetUp() override {
        cache.memoryLimit = 4u << 20;
        cache.qualityScale = 1.0;
        cache.compactFrames = true;
        TakePostedMessages();
    }
    void TearDown() override {
        StopLoading(cache);
        TakePostedMessages();
        RestorePageMemoryDefaults();
    }

    // Loads as the window does, to the loader's end; the posted messages.
    std::vector<PostedMessage> LoadToEnd(int first, uint32_t requested) {
        EXPECT_TRUE(StartLoading(cache, &host.table, host.edit(), ReadRunFigures(&host.table, host.edit()), first,
                                 requested));
        WaitForPostedMessage(WM_LOAD_DONE);
        StopLoading(cache);
        return TakePostedMessages();
    }

    // Serves 320 x 240 mixed pictures, cached at the host's size (quality 99).
    void ServeMixed() {
        host.project.width = 320;
        host.project.height = 240;
        host.services.GetFilteredPixels = MixedPixels;
        cache.qualityScale = 0.99;
    }

    // Frame k of the run as the store decodes it, against the mixed picture.
    std::string MixedMismatch(uint32_t k) {
        VideoMemory& video = *cache.video;
        const unsigned char* got = video.Picture(k);
        if (!got) return "frame " + std::to_string(k) + " did not decode";
        std::vector<unsigned char> want(static_cast<size_t>(video.frameSize));
        MixedPicture(cache.firstFrame + static_cast<int>(k), video.width, video.height, want.data());
        return std::memcmp(got, want.data(), want.size()) == 0 ? "" : "frame " + std::to_string(k) + " differs";
    }
};

// The coded pattern, sampled from 64 x 48 to 68 x 52: the whole rest of the
// project fits, each frame decodes to what a raw slot would hold, and its
// sound is in its slot; the run takes far less than raw pictures would.
TEST_F(CompactStore, ARunRoundTripsExactToTheByteAndTakesLessThanRaw) {
    const std::vector<PostedMessage> posted = LoadToEnd(5, kAll);
    VideoMemory& video = *cache.video;
    ASSERT_TRUE(video.compact);
    EXPECT_EQ(video.FrameAt(0), nullptr) << "no raw slots in a compact run";
    EXPECT_EQ(cache.frameCount, 95u) << "the rest of the project";
    ASSERT_EQ(cache.loadedCount.load(), 95u);
    ASSERT_EQ(posted.size(), 96u);
    EXPECT_EQ(posted.back().message, static_cast<unsigned>(WM_LOAD_DONE));
    EXPECT_EQ(posted.back().wParam, 95u);
    const auto [w, h] = host.SizeOf(0);
    for (uint32_t k = 0; k < 95; ++k) {
        const int frame = 5 + static_cast<int>(k);
        EXPECT_EQ(posted[k].message, static_cast<unsigned>(WM_LOAD_PROGRESS));
        EXPECT_EQ(posted[k].wParam, static_cast<uintptr_t>(frame));
        const unsigned char* picture = video.Picture(k);
        ASSERT_NE(picture, nullptr) << "frame " << frame;
        EXPECT_EQ(frame_checks::PictureMismatch(picture, video.width, video.height, w, h, frame), "");
        EXPECT_EQ(frame_checks::SamplesMismatch(*cache.audio, k, frame, 1470), "");
    }
    // Packed one behind the other from the block's start.
    for (uint32_t k = 0; k + 1 < 95; ++k) EXPECT_EQ(video.index[k].offset + video.index[k].bytes, video.index[k + 1].offset);
    EXPECT_EQ(video.index[0].offset, 0u);
    EXPECT_LT(video.BytesUsed(95), 95u * static_cast<uint64_t>(video.frameSize) / 4);
    EXPECT_EQ(video.block.touched, video.BytesUsed(95)) << "the bytes written are the bytes used";
    EXPECT_EQ(video.Picture(95), nullptr) << "past the run";
}

// A block of 1 MiB and pictures of 225 KiB of which every third is noise:
// the run holds exactly the frames whose compressed bytes fit one behind the
// other, ends cleanly at the first that does not, and each decodes exact.
TEST_F(CompactStore, TheRunFillsTheBlockAndEndsCleanlyAtTheFirstFrameThatDoesNotFit) {
    ServeMixed();
    cache.memoryLimit = 1u << 20;
    const std::vector<PostedMessage> posted = LoadToEnd(0, kAll);
    VideoMemory& video = *cache.video;
    ASSERT_TRUE(video.compact);
    ASSERT_EQ(video.width, 320);
    ASSERT_EQ(video.height, 240);
    // The frames that fit, as the codec compresses each on its own.
    std::vector<unsigned char> picture(static_cast<size_t>(video.frameSize));
    std::vector<unsigned char> out(FrameCodecBound(320, 240));
    std::vector<unsigned char> scratch(FrameEncodeScratchBytes(320, 240));
    uint64_t used = 0;
    uint32_t fit = 0;
    for (;; ++fit) {
        MixedPicture(static_cast<int>(fit), 320, 240, picture.data());
        const size_t bytes = EncodeFrame(picture.data(), 320, 240, out.data(), out.size(), scratch.data());
        ASSERT_GT(bytes, 0u);
        if (used + bytes > video.compactBytes) break;
        used += bytes;
    }
    ASSERT_GT(fit, 4u) << "more than the raw store's 4 pictures";
    ASSERT_LT(fit, 100u) << "the block, not the project, ends the run";
    EXPECT_GT(cache.frameCount, fit) << "the run was planned longer than the block holds";
    EXPECT_EQ(cache.loadedCount.load(), fit);
    ASSERT_EQ(posted.size(), fit + 1);
    EXPECT_EQ(posted.back().message, static_cast<unsigned>(WM_LOAD_DONE));
    EXPECT_EQ(posted.back().wParam, fit);
    EXPECT_EQ(video.BytesUsed(fit), used);
    EXPECT_LE(used, video.compactBytes);
    for (uint32_t k = 0; k < fit; ++k) EXPECT_EQ(MixedMismatch(k), "");
    EXPECT_TRUE(cache.playable);
}

// An entry outside the block, one that reaches past what the run may fill,
// data cut short and bytes overwritten: the frame is not shown, or shows
// what its bytes decode to, and no other frame is touched (the sanitizers
// catch any byte read or written outside).
TEST_F(CompactStore, BadEntriesAndBadBytesFailCleanlyAndLeaveTheOtherFramesAlone) {
    ServeMixed();
    LoadToEnd(0, 6);
    VideoMemory& video = *cache.video;
    ASSERT_TRUE(video.compact);
    ASSERT_EQ(cache.loadedCount.load(), 6u);
    const CompactEntry good = video.index[2];
    const struct {
        const char* what;
        CompactEntry entry;
    } entries[] = {
        {"offset past the block", {video.block.size + 1, good.bytes}},
        {"offset at the fill limit, bytes beyond", {video.compactBytes, 1}},
        {"bytes past the fill limit", {good.offset, video.compactBytes - good.offset + 1}},
        {"offset and bytes that wrap", {UINT64_MAX - 2, 16}},
        {"cut short by a byte", {good.offset, good.bytes - 1}},
        {"cut to its header", {good.offset, 8}},
        {"nothing", {good.offset, 0}},
        {"another frame's bytes", video.index[3]},
    };
    for (const auto& c : entries) {
        SCOPED_TRACE(c.what);
        video.index[2] = c.entry;
        if (c.entry.offset != video.index[3].offset) {
            EXPECT_EQ(video.Picture(2), nullptr);
        }
        EXPECT_EQ(MixedMismatch(1), "");
        EXPECT_EQ(MixedMismatch(3), "");
    }
    video.index[2] = good;
    // Bytes overwritten within frame 2's data (a noise frame and a coded one):
    // whatever it decodes to, its neighbours decode exact.
    auto* block = static_cast<unsigned char*>(video.block.base);
    for (uint32_t k : {2u, 3u}) {
        const CompactEntry e = video.index[k];
        for (uint64_t at : {uint64_t{0}, uint64_t{4}, e.bytes / 2, e.bytes - 1}) {
            SCOPED_TRACE("frame " + std::to_string(k) + " byte " + std::to_string(at));
            const unsigned char kept = block[e.offset + at];
            for (unsigned char value : {static_cast<unsigned char>(0x00), static_cast<unsigned char>(0xFF),
                                        static_cast<unsigned char>(kept ^ 0x5A)}) {
                block[e.offset + at] = value;
                video.Picture(k);
                EXPECT_EQ(MixedMismatch(k - 1), "");
                EXPECT_EQ(MixedMismatch(k + 1), "");
            }
            block[e.offset + at] = kept;
        }
    }
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(MixedMismatch(k), "");
}

// Where the page allocator refuses the block, the run is raw, in a section,
// as with the setting off; with the setting off, nothing is compact.
TEST_F(CompactStore, WithoutABlockOrWithTheSettingOffTheRunIsRaw) {
    g_pageMemory.refusePagesAbove = 1u << 20;
    LoadToEnd(0, 10);
    EXPECT_FALSE(cache.video->compact);
    EXPECT_NE(cache.video->block.section, nullptr);
    EXPECT_EQ(cache.loadedCount.load(), 10u);
    EXPECT_NE(cache.video->FrameAt(9), nullptr);
    RestorePageMemoryDefaults();
    cache.ReleaseFrameMemory();

    cache.compactFrames = false;
    LoadToEnd(0, 10);
    EXPECT_FALSE(cache.video->compact);
    EXPECT_EQ(cache.video->Picture(3), cache.video->FrameAt(3)) << "a raw frame is its slot";
    EXPECT_EQ(cache.loadedCount.load(), 10u);
}

// The memory-release command gives everything back; the next compact load
// takes it again.
TEST_F(CompactStore, ReleaseGivesTheIndexAndThePictureBack) {
    LoadToEnd(0, 10);
    ASSERT_TRUE(cache.video->compact);
    cache.ReleaseFrameMemory();
    EXPECT_FALSE(cache.video->compact);
    EXPECT_EQ(cache.video->index, nullptr);
    EXPECT_EQ(cache.video->picture, nullptr);
    EXPECT_EQ(cache.video->Picture(0), nullptr);
    LoadToEnd(0, 10);
    EXPECT_TRUE(cache.video->compact);
    EXPECT_EQ(cache.loadedCount.load(), 10u);
    EXPECT_NE(cache.video->Picture(9), nullptr);
}
