#include "playback/sound_count.h"

#include "playback/platform.h"
#include "playback/sound_device.h"
#include "tests/native/support/fake_platform.h"
#include "tests/native/support/fake_sound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kTop = 0xFFFFFFFFu;

// A driver's raw readings, one after another, and the count each gives.
TEST(SoundCount, RawReadingsBecomeACountThatNeverStepsBack) {
    struct Case {
        const char* what;
        bool afterReset;  // the first reading is the one right after a reset, not an open
        std::vector<uint32_t> raw;
        std::vector<uint64_t> want;
    };
    const Case cases[] = {
        {"plain", false, {0, 10, 30, 30, 45}, {0, 10, 30, 30, 45}},
        {"from a reading other than 0", false, {500, 510, 530}, {0, 10, 30}},
        {"a step back keeps the count, and the next rise counts from the top",
         false,
         {0, 100, 97, 99, 100, 120},
         {0, 100, 100, 100, 100, 120}},
        {"a wrap", false, {kTop - 20, kTop - 5, 10, 200}, {0, 15, 31, 221}},
        {"a step back across the wrap", false, {kTop - 20, 4, kTop - 1, 10}, {0, 25, 25, 31}},
        {"a step back of almost half the range is one",
         false,
         {0, 0x70000000u, 0x70000000u - 0x6FFFFFFFu, 0x70000010u},
         {0, 0x70000000u, 0x70000000u, 0x70000010u}},
        {"a drop of more than half the range is a wrap",
         false,
         {0, 0x70000000u, 0xE0000000u, 0x10u},
         {0, 0x70000000u, 0xE0000000u, 0x100000010u}},
        {"a reset the driver zeroes at once", true, {0, 0, 40}, {0, 0, 40}},
        {"a reset the driver zeroes a moment later", true, {9000, 9000, 0, 0, 30, 28, 60}, {0, 0, 0, 0, 30, 30, 60}},
        {"zeroed late, and already counting", true, {9000, 12}, {0, 12}},
        {"a reset the driver never zeroes", true, {9000, 9000, 9030, 9027, 9050}, {0, 0, 30, 30, 50}},
        {"a reset near the top, never zeroed, that wraps", true, {kTop - 9, kTop - 9, kTop, 20}, {0, 0, 9, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.raw.size(), c.want.size());
        SoundCount count;
        if (c.afterReset) {
            StartCount(count, 123456);  // what it read before
            RestartCount(count, c.raw[0]);
        } else {
            StartCount(count, c.raw[0]);
        }
        for (size_t i = 0; i < c.raw.size(); ++i) EXPECT_EQ(c.want[i], CountUnits(count, c.raw[i])) << "reading " << i;
    }
}

TEST(SoundCount, BytesBecomeFrames) {
    EXPECT_EQ(10u, CountFrames(40, true, 4));
    EXPECT_EQ(10u, CountFrames(43, true, 4));
    EXPECT_EQ(40u, CountFrames(40, false, 4));
    // Stereo 16-bit in bytes wraps after 2^30 frames: the count goes on past it.
    SoundCount count;
    StartCount(count, kTop - 399);
    EXPECT_EQ(uint64_t{100}, CountFrames(CountUnits(count, 0), true, 4));
    EXPECT_EQ(uint64_t{200}, CountFrames(CountUnits(count, 400), true, 4));
}

// The fake device with every habit on, as the output sees it through the
// seam: a count that starts late, moves in steps and never steps back, a
// block given back late, a hiccup, a reset zeroed late, and a reading that
// wraps (it starts 700 ms short of 2^32 in bytes).
TEST(FakeSoundDevice, RealisticHabitsAsTheSeamSeesThem) {
    fake_platform::Reset();
    fake_sound::Reset();
    fake_sound::SetHabits(fake_sound::Realistic());
    const fake_sound::Habits h = fake_sound::CurrentHabits();
    const SoundDeviceApi* api = g_soundDevice;
    SoundDevice* d = api->open(2, 1000, 20, 200);
    ASSERT_NE(nullptr, d);
    for (int32_t b = 0; b < 200; ++b) ASSERT_TRUE(api->queue(d, b, 20));  // 4 s of sound
    uint64_t played = 0, last = 0;
    std::string wrong;
    for (uint32_t t = 0; t <= 3000; ++t) {
        ASSERT_TRUE(api->played(d, &played));
        const uint64_t truth = fake_sound::PlayedNow();
        if (played < last) wrong += "stepped back at " + std::to_string(t) + "; ";
        if (played > truth || truth - played > h.stepMs + 3) wrong += "far from what played at " + std::to_string(t) + "; ";
        if (t < h.startMs && played != 0) wrong += "counting at " + std::to_string(t) + "; ";
        last = played;
        fake_platform::Advance(1);
    }
    EXPECT_EQ("", wrong);
    // Started late, and stood still for the hiccup: behind the clock by both.
    EXPECT_EQ(3001u - h.startMs - h.hiccupMs, fake_sound::PlayedNow());
    // The first block came back a block after it was played.
    EXPECT_TRUE(api->done(d, 0));
    // A reset: 0 at once, and from 0 again when blocks come.
    api->reset(d);
    ASSERT_TRUE(api->played(d, &played));
    EXPECT_EQ(0u, played);
    fake_platform::Advance(5);
    ASSERT_TRUE(api->played(d, &played));
    EXPECT_EQ(0u, played);
    ASSERT_TRUE(api->queue(d, 0, 20));
    fake_platform::Advance(h.startMs + 15);
    ASSERT_TRUE(api->played(d, &played));
    EXPECT_NEAR(15.0, static_cast<double>(played), h.stepMs);  // 15 ms played
    api->close(d);
    EXPECT_EQ("", fake_sound::Faults());
}

}  // namespace
