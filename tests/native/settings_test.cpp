/*
 * Checks that LoadSettings fills the global g_settings from the fake host's store, and that
 * SaveSettings writes it back. ParseSettingNumber and the two information formatters used by the
 * settings dialog are checked as well. Each test builds its own FakeHost. Its settings map is what
 * the host holds, and its saved list records the keys written, in order.
 */
#include "host_api/setting_keys.h"
#include "plugin/settings.h"
#include "tests/native/support/fake_host.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

TEST(Settings, EmptyStoreGivesTheDefaults) {
    FakeHost host;
    LoadSettings(&host.table);
    EXPECT_EQ(g_settings.viewSize, 7);
    EXPECT_EQ(g_settings.playMode, 0);
    EXPECT_EQ(g_settings.playSelect, 0);
    EXPECT_EQ(g_settings.playLoop, 0);
    EXPECT_EQ(g_settings.quality, 100);
    EXPECT_EQ(g_settings.useMemory, 4);
    EXPECT_EQ(g_settings.playBounce, 0);
    EXPECT_FALSE(g_settings.compactFrames) << "absent: off";
    EXPECT_TRUE(host.saved.empty()) << "loading writes nothing";
}

// The quality is clamped to 0..100. The play flags and compactFrames become 1 for any nonzero
// value. View size, play mode and memory use are kept as stored, even negative.
TEST(Settings, LoadClampsTheQualityTurnsFlagsToOneOrZeroAndTakesTheRestAsItComes) {
    struct Case {
        int line;
        const char* key;
        int stored;
        int loaded;
    } cases[] = {
        {__LINE__, setting_keys::kPreviewQuality, -5, 0},    {__LINE__, setting_keys::kPreviewQuality, 250, 100},
        {__LINE__, setting_keys::kPreviewQuality, 0, 0},     {__LINE__, setting_keys::kPreviewQuality, 50, 50},
        {__LINE__, setting_keys::kPreviewQuality, 1, 1},     {__LINE__, setting_keys::kPlaySelect, 2, 1},
        {__LINE__, setting_keys::kPlayLoop, -1, 1},          {__LINE__, setting_keys::kPlayLoop, 0, 0},
        {__LINE__, setting_keys::kViewSize, 99, 99},         {__LINE__, setting_keys::kPlayMode, 7, 7},
        {__LINE__, setting_keys::kUseMemory, -1, -1},       {__LINE__, setting_keys::kPlayBounce, 2, 1},
        {__LINE__, setting_keys::kPlayBounce, 0, 0},          {__LINE__, setting_keys::kCompactFrames, 1, 1},
        {__LINE__, setting_keys::kCompactFrames, 5, 1},       {__LINE__, setting_keys::kCompactFrames, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        FakeHost host;
        host.settings[c.key] = c.stored;
        LoadSettings(&host.table);
        // Maps each key to the field it loads into, so a case names only its key. at() throws if a
        // key is missing from this table.
        const std::map<std::string, int> loaded = {
            {setting_keys::kViewSize, g_settings.viewSize}, {setting_keys::kPlayMode, g_settings.playMode},
            {setting_keys::kPlaySelect, g_settings.playSelect}, {setting_keys::kPlayLoop, g_settings.playLoop},
            {setting_keys::kPreviewQuality, g_settings.quality}, {setting_keys::kUseMemory, g_settings.useMemory},
            {setting_keys::kPlayBounce, g_settings.playBounce}, {setting_keys::kCompactFrames, g_settings.compactFrames}};
        EXPECT_EQ(loaded.at(c.key), c.loaded);
    }
}

// A flag stored as 2, −1, 9 or 3 is saved back as 1. Keys are written in the order of
// setting_keys::kAll, each once.
TEST(Settings, SaveWritesEveryKeyInOrderEachFlagAsOneOrZero) {
    FakeHost host;
    host.settings = {{setting_keys::kPlaySelect, 2},
                     {setting_keys::kPlayLoop, -1},
                     {setting_keys::kPlayBounce, 9},
                     {setting_keys::kCompactFrames, 3}};
    LoadSettings(&host.table);
    SaveSettings(&host.table);
    EXPECT_EQ(host.settings[setting_keys::kCompactFrames], 1);
    EXPECT_EQ(host.settings[setting_keys::kPlaySelect], 1) << "a stored 2 saves back as 1";
    EXPECT_EQ(host.settings[setting_keys::kPlayLoop], 1);
    EXPECT_EQ(host.settings[setting_keys::kPlayBounce], 1);
    const std::vector<std::string> order(std::begin(setting_keys::kAll), std::end(setting_keys::kAll));
    EXPECT_EQ(host.saved, order);
}

// Repeat stored before the back-and-forth existed keeps its meaning: a
// PlayLoop of 1 alone repeats from the start, and is saved back so, with a
// PlayBounce of 0 beside it.
TEST(Settings, ARepeatStoredWithoutTheBounceKeyStillRepeatsFromTheStart) {
    FakeHost host;
    host.settings = {{setting_keys::kPlayLoop, 1}};
    LoadSettings(&host.table);
    EXPECT_TRUE(g_settings.playLoop);
    EXPECT_FALSE(g_settings.playBounce);
    SaveSettings(&host.table);
    EXPECT_EQ(host.settings[setting_keys::kPlayLoop], 1);
    EXPECT_EQ(host.settings[setting_keys::kPlayBounce], 0);
}

// Parsing skips leading whitespace, takes an optional sign, reads digits up to the first non-digit
// and saturates at the int32_t limits. Text with no digits right after the sign gives 0, as "- 5"
// does.
TEST(Settings, DialogNumberParsing) {
    struct Case { const char* text; int32_t value; } cases[] = {
        {"4", 4}, {"", 0}, {"  12abc", 12}, {"abc", 0}, {"-7", -7}, {"+9", 9}, {"\t 3 4", 3},
        {"2147483647", 2147483647}, {"2147483648", 2147483647}, {"99999999999999999999", 2147483647},
        {"-2147483648", INT32_MIN}, {"-99999999999", INT32_MIN}, {"0012", 12}, {"- 5", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseSettingNumber(c.text), c.value) << '"' << c.text << '"';
}

// Video is in bytes and audio in 16-bit samples, each shown in MB: 1000000 samples are 2000000
// bytes, 1.91 MB. 0x80000000 samples are 2^32 bytes, which shows as 4096.00 rather than wrapping.
TEST(Settings, InformationTextSizesAndFrames) {
    struct Case { uint64_t video, audio; uint32_t frames; const char* text; } cases[] = {
        {0, 0, 0, "0.00|0.00|0"},
        {4u << 20, 0, 71, "4.00|0.00|71"},
        {0, 1000000, 5, "0.00|1.91|5"},
        {64u << 20, 208786, 50, "64.00|0.40|50"},
        // Past 4096 MB the memory obtained still shows, not its low 32 bits.
        {0, 0x80000000u, 0, "0.00|4096.00|0"},
        {2500ull << 20, 0, 2803, "2500.00|0.00|2803"},
        {8192ull << 20, 0, 0, "8192.00|0.00|0"},
    };
    for (const Case& c : cases) {
        char out[512];
        FormatInformation(out, sizeof out, "%.2f|%.2f|%d", c.video, c.audio, c.frames);
        EXPECT_STREQ(out, c.text);
    }
    // The output is cut to fit 8 bytes, leaving the 7 characters "1024.00" and the terminator.
    char tiny[8];
    FormatInformation(tiny, sizeof tiny, "%.2f MB and more", 1u << 30, 0, 0);
    EXPECT_STREQ(tiny, "1024.00");
}

// A compact run's text: the video bytes used, of what the run may fill.
TEST(Settings, CompactInformationTextShowsTheVideoBytesUsedOfTheLimit) {
    char out[512];
    // 222707712 bytes are 212.39 MB, and 5 << 30 bytes are 5120.00 MB.
    FormatCompactInformation(out, sizeof out, "%.2f / %.2f|%.2f|%d", 222707712, 5ull << 30, 1000000, 752);
    EXPECT_STREQ(out, "212.39 / 5120.00|1.91|752");
}
