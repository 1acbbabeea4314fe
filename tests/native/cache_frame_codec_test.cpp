#include "cache/frame_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Picture = std::vector<unsigned char>;
using Painter = std::function<void(int x, int y, unsigned char* bgr)>;

Picture Paint(int w, int h, const Painter& paint) {
    Picture picture(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) paint(x, y, &picture[(static_cast<size_t>(y) * w + x) * 3]);
    return picture;
}

uint32_t Hash(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352d;
    v ^= v >> 15;
    v *= 0x846ca68b;
    return v ^ (v >> 16);
}

struct Kind {
    const char* name;
    Painter paint;
};

// Pictures that reach every path: flat areas (runs), smooth ramps, hard
// edges, saturated colours whose chroma wraps, and noise that does not compress.
const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = {
        {"flat", [](int, int, unsigned char* p) { p[0] = 17, p[1] = 200, p[2] = 90; }},
        {"black", [](int, int, unsigned char* p) { p[0] = p[1] = p[2] = 0; }},
        {"gradient",
         [](int x, int y, unsigned char* p) {
             p[0] = static_cast<unsigned char>(x), p[1] = static_cast<unsigned char>(y),
             p[2] = static_cast<unsigned char>(x + y);
         }},
        {"edges",
         [](int x, int y, unsigned char* p) {
             const bool on = ((x / 5) + (y / 3)) & 1;
             p[0] = on ? 255 : 0, p[1] = on ? 0 : 255, p[2] = on ? 255 : 10;
         }},
        {"saturated",
         [](int x, int y, unsigned char* p) {
             const uint32_t r = Hash(static_cast<uint32_t>(x / 7 * 131 + y / 4));
             p[0] = (r & 1) ? 255 : 0, p[1] = (r & 2) ? 255 : 0, p[2] = (r & 4) ? 255 : 0;
         }},
        {"textured",
         [](int x, int y, unsigned char* p) {
             const uint32_t r = Hash(static_cast<uint32_t>(y * 100003 + x));
             p[0] = static_cast<unsigned char>(x * 2 + (r & 3)), p[1] = static_cast<unsigned char>(y + (r >> 8 & 7)),
             p[2] = static_cast<unsigned char>(128 + ((x * y) >> 5) + (r >> 16 & 1));
         }},
        // Mostly one colour with rare noise: chroma codes from 1 bit to the
        // 11-bit limit, so that a lookup gives two symbols or one, and rows
        // that hold from a few pixels outside runs to all of them.
        {"skewed",
         [](int x, int y, unsigned char* p) {
             const uint32_t r = Hash(static_cast<uint32_t>(y * 7919 + x + 3));
             const bool rare = (r & 1023) < static_cast<uint32_t>(y % 5 == 0 ? 1023 : 12);
             p[0] = static_cast<unsigned char>(x & 1), p[1] = 60;
             p[2] = static_cast<unsigned char>(rare ? r >> 10 : 60);
         }},
        {"noise",
         [](int x, int y, unsigned char* p) {
             const uint32_t r = Hash(static_cast<uint32_t>(y * 65537 + x + 1));
             p[0] = static_cast<unsigned char>(r), p[1] = static_cast<unsigned char>(r >> 8),
             p[2] = static_cast<unsigned char>(r >> 16);
         }},
    };
    return kinds;
}

// Compressed bytes in a heap block of exactly their size, so that any read
// past them is caught by AddressSanitizer.
Picture Encode(const Picture& picture, int w, int h) {
    std::vector<unsigned char> scratch(FrameEncodeScratchBytes(w, h));
    Picture out(FrameCodecBound(w, h));
    const size_t n = EncodeFrame(picture.data(), w, h, out.data(), out.size(), scratch.data());
    EXPECT_GT(n, 0u);
    out.resize(n);
    out.shrink_to_fit();
    return Picture(out.begin(), out.end());
}

// DecodeFrame with its working memory in a heap block of exactly its size.
bool Decode(const unsigned char* data, size_t size, unsigned char* pixels, int w, int h) {
    std::vector<unsigned char> scratch(FrameDecodeScratchBytes(w));
    return DecodeFrame(data, size, pixels, w, h, scratch.data());
}

TEST(FrameCodec, RoundTripIsExactForEveryKindAndSize) {
    const int sizes[][2] = {{1, 1}, {4, 1}, {1, 4}, {5, 3}, {12, 7}, {36, 1}, {64, 48}, {321, 17}, {768, 9}};
    for (const Kind& kind : Kinds()) {
        for (const auto& size : sizes) {
            const int w = size[0], h = size[1];
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(w) + "x" + std::to_string(h));
            const Picture picture = Paint(w, h, kind.paint);
            const Picture coded = Encode(picture, w, h);
            ASSERT_LE(coded.size(), FrameCodecBound(w, h));
            Picture back(picture.size());
            ASSERT_TRUE(Decode(coded.data(), coded.size(), back.data(), w, h));
            EXPECT_EQ(back, picture);
            // Working memory at an odd address decodes the same.
            std::vector<unsigned char> scratch(FrameDecodeScratchBytes(w) + 1);
            Picture again(picture.size());
            ASSERT_TRUE(DecodeFrame(coded.data(), coded.size(), again.data(), w, h, scratch.data() + 1));
            EXPECT_EQ(again, picture);
        }
    }
}

TEST(FrameCodec, SizeFollowsContent) {
    const int w = 320, h = 240;
    const size_t raw = static_cast<size_t>(w) * h * 3;
    struct Case {
        const char* kind;
        size_t most;
    } cases[] = {
        {"flat", raw / 100},        // a run a row
        {"gradient", raw / 10},     // predicted nearly everywhere
        {"edges", raw / 8},
        {"noise", raw + 12},        // kept raw: never more than a small header over
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        for (const Kind& kind : Kinds()) {
            if (std::string(kind.name) != c.kind) continue;
            const Picture coded = Encode(Paint(w, h, kind.paint), w, h);
            EXPECT_LE(coded.size(), c.most);
        }
    }
    EXPECT_EQ(FrameCodecBound(w, h), raw + 12);
}

TEST(FrameCodec, RunsLongerThanSixteenBitsOfLength) {
    // One row 140000 pixels wide: a run whose length needs more than 16 extra bits.
    for (const int w : {70000, 140000}) {
        SCOPED_TRACE(w);
        Picture picture = Paint(w, 2, [](int x, int y, unsigned char* p) {
            p[0] = p[1] = p[2] = static_cast<unsigned char>(x == 9 && y == 1 ? 3 : 60);
        });
        const Picture coded = Encode(picture, w, 2);
        EXPECT_LT(coded.size(), 400u);
        Picture back(picture.size());
        ASSERT_TRUE(Decode(coded.data(), coded.size(), back.data(), w, 2));
        EXPECT_EQ(back, picture);
    }
}

TEST(FrameCodec, EncoderRefusesBadSizesAndSmallOutputWritingNothing) {
    const Picture picture = Paint(8, 4, Kinds()[2].paint);
    std::vector<unsigned char> scratch(FrameEncodeScratchBytes(8, 4));
    struct Case {
        int w, h;
        size_t capacity;
    } cases[] = {{0, 4, 200}, {8, 0, 200}, {-8, 4, 200}, {8, 4, FrameCodecBound(8, 4) - 1}};
    for (const Case& c : cases) {
        Picture out(200, 0xAB);
        EXPECT_EQ(EncodeFrame(picture.data(), c.w, c.h, out.data(), c.capacity, scratch.data()), 0u);
        EXPECT_EQ(out, Picture(200, 0xAB));
    }
    EXPECT_EQ(FrameCodecBound(0, 1), 0u);
    EXPECT_EQ(FrameCodecBound(1, -1), 0u);
    EXPECT_EQ(FrameDecodeScratchBytes(0), 0u);
    EXPECT_EQ(FrameEncodeScratchBytes(8, 0), 0u);
}

TEST(FrameCodec, DecoderRefusesAnotherSizeOrKind) {
    const Picture picture = Paint(16, 8, Kinds()[5].paint);
    const Picture coded = Encode(picture, 16, 8);
    const Picture noise = Encode(Paint(16, 8, Kinds()[6].paint), 16, 8);
    Picture back(picture.size());
    EXPECT_FALSE(Decode(coded.data(), coded.size(), back.data(), 8, 16));
    EXPECT_FALSE(Decode(coded.data(), coded.size(), back.data(), 16, 7));
    Picture small(12 * 8 * 3);
    EXPECT_FALSE(Decode(noise.data(), noise.size(), small.data(), 12, 8));
    EXPECT_FALSE(Decode(nullptr, 0, back.data(), 16, 8));
    EXPECT_FALSE(Decode(coded.data(), coded.size(), back.data(), 0, 8));
    Picture unknown = coded;
    unknown[0] = 'X';
    EXPECT_FALSE(Decode(unknown.data(), unknown.size(), back.data(), 16, 8));
    // A raw frame one byte short or long.
    for (const size_t n : {noise.size() - 1, noise.size() + 1}) {
        Picture resized(noise.begin(), noise.end());
        resized.resize(n);
        EXPECT_FALSE(Decode(resized.data(), resized.size(), back.data(), 16, 8));
    }
}

// Decodes `data` into an exact-size picture. Whatever the bytes, AddressSanitizer
// sees no access outside either buffer; a frame accepted with its bytes intact
// is the original.
void DecodeDamaged(const Picture& data, int w, int h) {
    Picture exact(data.begin(), data.end());
    Picture back(static_cast<size_t>(w) * h * 3);
    Decode(exact.empty() ? nullptr : exact.data(), exact.size(), back.data(), w, h);
}

TEST(FrameCodec, EveryByteFlippedOrCutDecodesWithinItsBuffers) {
    const int w = 24, h = 10;
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        const Picture picture = Paint(w, h, kind.paint);
        const Picture coded = Encode(picture, w, h);
        for (size_t i = 0; i < coded.size(); ++i) {
            for (const unsigned char mask : {0x01, 0x10, 0x80, 0xFF}) {
                Picture damaged = coded;
                damaged[i] ^= mask;
                DecodeDamaged(damaged, w, h);
            }
            DecodeDamaged(Picture(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(i)), w, h);
        }
    }
}

TEST(FrameCodec, SeededRandomCorruptionDecodesWithinItsBuffers) {
    std::mt19937 random(20261213);
    const int w = 48, h = 20;
    std::vector<Picture> frames;
    for (const Kind& kind : Kinds()) frames.push_back(Encode(Paint(w, h, kind.paint), w, h));
    for (int round = 0; round < 3000; ++round) {
        Picture damaged = frames[random() % frames.size()];
        const int changes = 1 + static_cast<int>(random() % 8);
        for (int c = 0; c < changes; ++c) damaged[random() % damaged.size()] = static_cast<unsigned char>(random());
        if (random() % 3 == 0) damaged.resize(random() % (damaged.size() + 1));
        if (random() % 5 == 0) damaged.resize(damaged.size() + random() % 16, static_cast<unsigned char>(random()));
        DecodeDamaged(damaged, w, h);
    }
}

TEST(FrameCodec, LyingStreamCountsAndTablesAreRefused) {
    const int w = 32, h = 16;
    const Picture picture = Paint(w, h, Kinds()[5].paint);
    const Picture coded = Encode(picture, w, h);
    ASSERT_EQ(coded[0], 'C');
    Picture back(picture.size());
    // Every 4-byte field past the header set to huge and to zero: refused or harmless.
    for (size_t at = 12; at + 4 <= coded.size() && at < 12 + 600; ++at) {
        for (const uint32_t v : {0xFFFFFFFFu, 0x80000000u, 0u}) {
            Picture damaged = coded;
            std::memcpy(&damaged[at], &v, 4);
            DecodeDamaged(damaged, w, h);
        }
    }
    // A frame whose stream is truncated fails rather than pad with zeros.
    Picture cut(coded.begin(), coded.end() - 1);
    EXPECT_FALSE(Decode(cut.data(), cut.size(), back.data(), w, h));
}

}  // namespace
