/*
 * Checks that a preview cache's sound can be handed to a WAV reader. EncodeWaveHeader writes the
 * 46-byte header for a computed format. BuildWaveImage writes that header into the room kept ahead
 * of the cache's first audio slot, so header and loaded samples form one image in the block.
 * BuildWaveImageFrom copies into a separate buffer, starting at a later slot. The tests read the
 * header fields back in little-endian order and, where soxi or python3 are present, have an
 * outside reader open the written file.
 */
#include "cache/preview_cache.h"
#include "playback/wave_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Reads a little-endian 32-bit field; the top byte is widened to uint32_t first, so shifting it by
// 24 never reaches the sign bit of int.
uint32_t Get32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t Get16(const unsigned char* p) { return p[0] | (p[1] << 8); }

// The same rates as the format test, now read back from their header offsets. The RIFF size is
// data + 38, the file less its first 8 bytes. The fmt chunk is 18 bytes with a zero extension size
// at 36, and the data size sits at 42.
TEST(WaveHeader, RatesFollowTheFrameRate) {
    struct Case {
        int line;
        int32_t channels, samplesPerFrame;
        double frameRate;
        uint32_t sampleRate, byteRate, blockAlign;
    };
    const Case cases[] = {
        {__LINE__, 1, 1470, 30.0, 44100, 88200, 2},
        // From p = 44085.91..., not from the truncated rate: 176343, not 176340.
        {__LINE__, 2, 1471, 30000.0 / 1001.0, 44085, 176343, 4},
        {__LINE__, 2, 1920, 25.0, 48000, 192000, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        WaveFormat format{};
        ASSERT_TRUE(ComputeWaveFormat(c.channels, c.channels * c.samplesPerFrame, c.frameRate, 7, &format));
        unsigned char h[kWaveImageHeaderBytes];
        EncodeWaveHeader(format, h);
        const uint32_t data = 7u * c.samplesPerFrame * c.channels * 2;
        EXPECT_EQ(0, std::memcmp(h, "RIFF", 4));
        EXPECT_EQ(data + 38, Get32(h + 4));
        EXPECT_EQ(0, std::memcmp(h + 8, "WAVEfmt ", 8));
        EXPECT_EQ(18u, Get32(h + 16));
        EXPECT_EQ(1u, Get16(h + 20));
        EXPECT_EQ(static_cast<uint32_t>(c.channels), Get16(h + 22));
        EXPECT_EQ(c.sampleRate, Get32(h + 24));
        EXPECT_EQ(c.byteRate, Get32(h + 28));
        EXPECT_EQ(c.blockAlign, Get16(h + 32));
        EXPECT_EQ(16u, Get16(h + 34));
        EXPECT_EQ(0u, Get16(h + 36));
        EXPECT_EQ(0, std::memcmp(h + 38, "data", 4));
        EXPECT_EQ(data, Get32(h + 42));
    }
}

// With a frame count of 0, both sizes are 38 and 0. 44100 shows as 0x44 0xAC 0 0 and 88200 as 0x88
// 0x58 1 0, lowest byte first.
TEST(WaveHeader, ExactBytes) {
    WaveFormat format{};
    ASSERT_TRUE(ComputeWaveFormat(1, 1470, 30.0, 0, &format));
    unsigned char h[kWaveImageHeaderBytes];
    EncodeWaveHeader(format, h);
    const unsigned char want[kWaveImageHeaderBytes] = {
        'R', 'I', 'F', 'F', 38, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
        18, 0, 0, 0, 1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0,
        2, 0, 16, 0, 0, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0,
    };
    EXPECT_EQ(0, std::memcmp(want, h, sizeof h));
}

TEST(WaveHeader, NoPlayableFormat) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        int line;
        int32_t channels, frameSize;
        double frameRate;
    };
    const Case cases[] = {
        {__LINE__, 0, 2940, 30.0},  // no channels: no division, no sound
        {__LINE__, -2, 2940, 30.0},
        {__LINE__, 2, 2940, 0.0},
        {__LINE__, 2, 2940, -30.0},
        {__LINE__, 2, 2940, nan},
        {__LINE__, 2, 2940, inf},
        {__LINE__, 2, 0, 30.0},
        {__LINE__, 2, 2940, 1e300},  // beyond any 64-bit count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        WaveFormat format{};
        EXPECT_FALSE(ComputeWaveFormat(c.channels, c.frameSize, c.frameRate, 1, &format));
    }
}

// An audio store of `slots` frames of two channels at 1470 samples each.
struct AudioCache {
    PreviewCache cache;
    // Reserves the slots' samples plus kWaveHeaderSamples, so the header has room in front of slot
    // 0. Each sample is set to k * 100 + i % 7, which makes slot k's first samples k*100, k*100+1
    // and so on. Later tests check copied data against that pattern.
    AudioCache(uint32_t slots, uint32_t loaded, int32_t channels = 2, int32_t perChannel = 1470) {
        cache.frameRate = 30.0;
        cache.audio->channels = channels;
        cache.audio->frameSize = channels * perChannel;
        const uint32_t samples = slots * static_cast<uint32_t>(cache.audio->frameSize) + kWaveHeaderSamples;
        EXPECT_TRUE(cache.audio->Reserve(samples));
        cache.audio->capacity = slots;
        cache.loadedCount = loaded;
        for (uint32_t k = 0; k < slots; ++k) {
            short* slot = cache.audio->FrameAt(k);
            for (int32_t i = 0; i < cache.audio->frameSize; ++i) slot[i] = static_cast<short>(k * 100 + i % 7);
        }
    }
    const unsigned char* Base() const { return static_cast<const unsigned char*>(cache.audio->block.base); }
};

// Only the 2 loaded slots of 100 count: 2 × 1470 samples × 2 channels × 2 bytes = 11760 data
// bytes. The image is the block itself, and building it again gives the same pointer and header.
TEST(WaveImage, CoversTheLoadedSlotsOnly) {
    AudioCache a(100, 2);
    const void* image = BuildWaveImage(a.cache);
    ASSERT_EQ(a.Base(), image);
    const uint32_t data = 2u * 1470 * 2 * 2;
    EXPECT_EQ(data, Get32(a.Base() + 42));
    EXPECT_EQ(data + 38, Get32(a.Base() + 4));
    // The first sample of slot 0 lies right behind the header.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(a.cache.audio->FrameAt(0)), a.Base() + 46);

    unsigned char first[kWaveImageHeaderBytes];
    std::memcpy(first, a.Base(), sizeof first);
    EXPECT_EQ(image, BuildWaveImage(a.cache));
    EXPECT_EQ(0, std::memcmp(first, a.Base(), sizeof first)) << "a second call writes the same bytes";
}

// A cache with no block, or with no channels, yields nullptr. With no channels, the header area
// must stay untouched.
TEST(WaveImage, NullWithoutBlockOrChannels) {
    {
        PreviewCache empty;
        EXPECT_EQ(nullptr, BuildWaveImage(empty));
    }
    AudioCache a(4, 4);
    a.cache.audio->channels = 0;
    std::vector<unsigned char> before(a.Base(), a.Base() + kWaveImageHeaderBytes);
    EXPECT_EQ(nullptr, BuildWaveImage(a.cache));
    EXPECT_EQ(0, std::memcmp(before.data(), a.Base(), before.size())) << "nothing written";

    a.cache.audio->channels = 2;
    a.cache.ReleaseFrameMemory();
    EXPECT_EQ(nullptr, BuildWaveImage(a.cache));
}

// Data is bounded by the capacity of 3 slots, not the 50 claimed loaded: 3 × 1470 × 2 × 2 = 17640
// bytes.
TEST(WaveImage, DataNeverReachesPastTheSlots) {
    // A loaded count above the capacity (never so in a sound cache) must not
    // make the sound player read beyond the block.
    AudioCache a(3, 50);
    ASSERT_NE(nullptr, BuildWaveImage(a.cache));
    EXPECT_EQ(3u * 1470 * 2 * 2, Get32(a.Base() + 42));
}

// Runs a shell command and collects its whole output. Trailing newlines are stripped so the output
// compares as one word; if popen fails, the result is empty.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// A WAV reader of its own, not ours, must read what the header says.
TEST(WaveImage, ReadBySox) {
    if (std::system("command -v soxi >/dev/null 2>&1") != 0) GTEST_SKIP() << "soxi is not installed";
    AudioCache a(10, 6, 2, 1471);
    a.cache.frameRate = 30000.0 / 1001.0;
    const auto* image = static_cast<const unsigned char*>(BuildWaveImage(a.cache));
    ASSERT_NE(nullptr, image);
    // The file length is 8 plus the RIFF size, which is the header and the 6 loaded frames' data,
    // 6 × 1471 samples per channel.
    const uint32_t length = 8 + Get32(image + 4);

    char path[] = "/tmp/tavelin_wave_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(length), write(fd, image, length));
    close(fd);
    const std::string file = std::string("'") + path + "'";
    EXPECT_EQ("2", Output("soxi -c " + file + " 2>&1"));
    EXPECT_EQ("44085", Output("soxi -r " + file + " 2>&1"));
    EXPECT_EQ("16", Output("soxi -b " + file + " 2>&1"));
    EXPECT_EQ(std::to_string(6 * 1471), Output("soxi -s " + file + " 2>&1")) << "samples per channel";
    unlink(path);
}

// Sound that starts past the run's first frame: an image of its own whose
// first sample is that frame's first, covering the loaded frames from there.
TEST(WaveImageFrom, StartsWithTheFramesFirstSample) {
    // Snapshot of the 6 loaded slots' bytes, 2940 samples each at 2 bytes, taken before any image
    // is built.
    AudioCache a(10, 6);
    const std::vector<unsigned char> block(a.Base() + 46, a.Base() + 46 + 6 * 2940 * 2);
    struct Case {
        int line;
        uint32_t slot;
        bool made;
    };
    const Case cases[] = {{__LINE__, 0, true}, {__LINE__, 4, true}, {__LINE__, 5, true},
                          {__LINE__, 6, false}, {__LINE__, 9, false}, {__LINE__, UINT32_MAX, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        WaveBuffer image;
        ASSERT_TRUE(image.Allocate(3));
        // Only loaded slots (0 to 5) give an image. Slots 6 and 9 lie within the capacity but are
        // not loaded, and those failures leave the pre-allocated buffer empty.
        EXPECT_EQ(c.made, BuildWaveImageFrom(a.cache, c.slot, image));
        if (!c.made) {
            EXPECT_TRUE(image.empty());
            continue;
        }
        // From slot 4: (6 − 4) × 2940 × 2 = 11760 data bytes, copied from the snapshot at slot 4's
        // offset.
        const uint32_t data = (6 - c.slot) * 2940u * 2;
        ASSERT_EQ(46u + data, image.size());
        EXPECT_EQ(data + 38, Get32(image.data() + 4));
        EXPECT_EQ(data, Get32(image.data() + 42));
        EXPECT_EQ(44100u, Get32(image.data() + 24));  // the rate of the whole run's image
        EXPECT_EQ(0, std::memcmp(image.data() + 46, block.data() + c.slot * 2940 * 2, data));
    }
    // The block itself is left as it was: its header is the whole run's to write.
    EXPECT_EQ(0, std::memcmp(block.data(), a.Base() + 46, block.size()));
    // An empty cache, or one with no channels, builds no image.
    PreviewCache empty;
    WaveBuffer image;
    EXPECT_FALSE(BuildWaveImageFrom(empty, 0, image));
    a.cache.audio->channels = 0;
    EXPECT_FALSE(BuildWaveImageFrom(a.cache, 1, image));
}

// A WAV reader not ours (Python's) reads the image from frame 4 of a
// two-channel run: its rate, its length, and frame 4's first samples first.
TEST(WaveImageFrom, ReadByPythonsWaveModule) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    AudioCache a(10, 6, 2, 1471);
    a.cache.frameRate = 30000.0 / 1001.0;
    WaveBuffer image;
    ASSERT_TRUE(BuildWaveImageFrom(a.cache, 4, image));
    char path[] = "/tmp/tavelin_wave_from_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(image.size()), write(fd, image.data(), image.size()));
    close(fd);
    const std::string script =
        "import struct, sys, wave\n"
        "w = wave.open(sys.argv[1], 'rb')\n"
        "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(),"
        " *struct.unpack('<2h', w.readframes(1)))\n";
    // Slot 4's first two samples are 4 × 100 + 0 and + 1. Frames 4 and 5 give 2 × 1471 samples per
    // channel.
    EXPECT_EQ("2 2 44085 " + std::to_string(2 * 1471) + " 400 401",
              Output("python3 -c \"" + script + "\" '" + path + "' 2>&1"));
    unlink(path);
}

}  // namespace
