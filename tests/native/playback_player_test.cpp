#include "playback/playback_observer.h"
#include "playback/player.h"
#include "host_api/frame_rate.h"
#include "playback/schedule.h"

#include "tests/native/support/fake_display.h"
#include "tests/native/support/fake_host.h"
#include "tests/native/support/fake_platform.h"
#include "tests/native/support/fake_sound.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace fake_platform {
// Names the parameter in the test list, instead of its bytes.
void PrintTo(Sleep sleep, std::ostream* out) {
    *out << (sleep == Sleep::Timer ? "timer" : sleep == Sleep::PollingCoarse ? "Sleep(1) on 15.625 ms ticks" : "Sleep(1)");
}
}  // namespace fake_platform

namespace {

using fake_display::Kind;

TEST(Schedule, DeadlinesAndTimeLeft) {
    EXPECT_EQ(100u, DeadlineOffset(3, 30000.0 / 1001.0));  // 100.1 truncated
    EXPECT_EQ(5000u, DeadlineOffset(300, 60.0));
    EXPECT_EQ(0u, DeadlineOffset(5, 1e9));
    // The slowest rate a host can report: far beyond 64 bits of milliseconds, saturated, not undefined.
    EXPECT_EQ(0xFFFFFFFFu, DeadlineOffset(UINT32_MAX, 1.0 / INT32_MAX / 1e3));
    // Across the wrap a passed deadline is late, not 49 days ahead.
    EXPECT_EQ(21, TimeLeft(5u, 0xFFFFFFF0u));
    EXPECT_EQ(-21, TimeLeft(0xFFFFFFF0u, 5u));
}

using fake_platform::Sleep;

// A player over a cache holding frames first .. first + count - 1 of a
// 100-frame project at 10 frames per second (a period of 100 ms). Each
// frame's sound is 100 sample frames of two channels, which play at 1000 Hz:
// sample i of frame f is (f, i), quiet enough that nothing is ever ramped,
// so that what the device plays reads back as frames and samples.
class PlayerFixture : public ::testing::Test {
protected:
    Sleep sleep = Sleep::Polling1ms;
    FakeHost host;
    PreviewSettings settings{7, 0, false, false, 100, 4};
    PreviewCache* cache = nullptr;
    PreviewPlayer* player = nullptr;
    uint32_t start = 0;

    void SetUp() override { Begin(0); }

    void TearDown() override {
        // Every way out of a playback closed the wait it opened.
        EXPECT_EQ(0, fake_platform::OpenTimers());
        delete player;
        delete cache;
        player = nullptr;
        cache = nullptr;
        EXPECT_FALSE(fake_sound::IsOpen());  // the player closed its device when it went
        EXPECT_EQ("", fake_sound::Faults());
    }

    // Also restarts the fake clock at `clockStart`, with a new sound device.
    void Begin(uint32_t clockStart) {
        start = clockStart;
        if (player) CloseSound(player->sound);
        EXPECT_EQ("", fake_sound::Faults());
        fake_platform::Reset(clockStart, 600000, sleep);
        fake_sound::Reset();
        fake_display::Reset();
        host.project.videoRate = 10;
        host.project.videoScale = 1;
        if (player) {
            player->scrubbing = false;
            player->seekPending = false;
        }
        if (!cache) {
            cache = new PreviewCache();
            player = new PreviewPlayer();
            player->window = reinterpret_cast<void*>(0x1234);
            player->cache = cache;
            player->settings = &settings;
            player->displayName = "Tavelin";
        }
    }

    int32_t samplesPerFrame = 100;  // per channel

    void Load(int32_t first, uint32_t count, uint32_t slotsWithPixels = UINT32_MAX) {
        VideoMemory& video = *cache->video;
        video.width = 8;
        video.height = 4;
        video.frameSize = 8 * 4 * 3;
        ASSERT_TRUE(video.Reserve(count * video.frameSize));
        video.capacity = count < slotsWithPixels ? count : slotsWithPixels;
        for (uint32_t k = 0; k < video.capacity; ++k)
            std::memset(video.FrameAt(k), static_cast<int>(first + k) & 0xFF, video.frameSize);
        AudioMemory& audio = *cache->audio;
        audio.channels = 2;
        audio.frameSize = 2 * samplesPerFrame;
        ASSERT_TRUE(audio.Reserve(count * audio.frameSize + kWaveHeaderSamples));
        audio.capacity = count;
        for (uint32_t k = 0; k < count; ++k)
            for (int i = 0; i < samplesPerFrame; ++i) {
                audio.FrameAt(k)[2 * i] = static_cast<short>(first + static_cast<int32_t>(k));
                audio.FrameAt(k)[2 * i + 1] = static_cast<short>(i);
            }
        // The rate the run was loaded at, which its sound plays at.
        const FrameRate rate{host.project.videoRate, host.project.videoScale};
        cache->frameRate = rate.Usable() ? rate.PerSecond() : 10.0;
        cache->firstFrame = first;
        cache->frameCount = count;
        cache->loadedCount = count;
        cache->playable = true;
    }

    // As Load, the pictures in a section of one slot to a window: looking up
    // a slot maps its window over the one before, and the earlier slot's
    // address then points nowhere.
    void LoadInWindows(int32_t first, uint32_t count) {
        Load(first, count);
        VideoMemory& video = *cache->video;
        video.frameSize = static_cast<int32_t>(kWindowBytes / 2 + 4096);
        ASSERT_TRUE(TakeSection(video.block, uint64_t{count} * static_cast<uint64_t>(video.frameSize)));
        video.capacity = count;
        for (uint32_t k = 0; k < count; ++k) *video.FrameAt(k) = static_cast<unsigned char>((first + k) & 0xFF);
    }

    // What the exit message does: silence, then free both records (the
    // player's device goes with it).
    void Exit() {
        StopPlayback(player);
        delete player;
        delete cache;
        player = nullptr;
        cache = nullptr;
    }

    // From now on, the host handles `message` inside the `call`-th call of
    // `service` (counted from 1), once.
    void Inside(const char* service, int call, std::function<void()> message) {
        host.inService = [service, call, message, calls = 0](const char* name) mutable {
            // Counted before the message, which may call services itself.
            if (std::strcmp(name, service) == 0 && ++calls == call) message();
        };
    }

    uint32_t T(uint32_t time) const { return time - start; }

    // "clear@0 10@0 11@100 ...": a shown frame (picture, bar, title of the
    // same frame at one time) reads as its number; "b10@0" its bar and
    // title alone.
    std::string Pictures() const {
        std::string out;
        const auto& calls = fake_display::Calls();
        for (size_t i = 0; i < calls.size(); ++i) {
            const auto& c = calls[i];
            std::string item;
            if (c.kind == Kind::Clear) {
                item = "clear@" + std::to_string(T(c.time));
            } else if (c.kind == Kind::Frame && i + 2 < calls.size() && calls[i + 1].kind == Kind::Bar &&
                       calls[i + 2].kind == Kind::Title) {
                const int32_t frame = calls[i + 1].frame;
                const bool same = calls[i + 2].frame == frame && c.firstByte == (frame & 0xFF) &&
                                  calls[i + 1].frameCount == 100;
                item = (same ? "" : "MISMATCHED ") + std::to_string(frame) + "@" + std::to_string(T(c.time));
                i += 2;
            } else if (c.kind == Kind::Bar && i + 1 < calls.size() && calls[i + 1].kind == Kind::Title) {
                const bool same = calls[i + 1].frame == c.frame;
                item = (same ? "b" : "MISMATCHED b") + std::to_string(c.frame) + "@" + std::to_string(T(c.time));
                i += 1;
            } else {
                item = "stray call " + std::to_string(static_cast<int>(c.kind)) + "@" + std::to_string(T(c.time));
            }
            out += (out.empty() ? "" : " ") + item;
        }
        return out;
    }

    // What the device played, as heard: "10.0-14.99" for the run's sound
    // from frame 10's sample 0 to frame 14's sample 99 without a jump
    // ("14.99-10.0" backward), a new item at each jump; "tail" for the ramp down that follows a cut;
    // "cut@T" for each reset of a device still playing (a stop, a seek, a grain).
    std::string Sounds() const {
        std::string out;
        const auto add = [&out](const std::string& item) { out += (out.empty() ? "" : " ") + item; };
        const auto& blocks = fake_sound::Blocks();
        size_t block = 0;
        // Renders the stream that began at `from`: `played` frames of it.
        const auto render = [&](size_t from, size_t until, uint64_t played) {
            int32_t f0 = 0, i0 = 0, f1 = 0, i1 = 0;
            bool open = false;
            uint64_t heard = 0;
            for (size_t b = from; b < until && heard < played; ++b) {
                const auto& samples = blocks[b].samples;
                const size_t frames = samples.size() / 2;
                if (b == from && frames <= 3 && until > from) {  // a ramp down
                    add("tail");
                    heard += frames;
                    continue;
                }
                for (size_t j = 0; j < frames && heard < played; ++j, ++heard) {
                    const int32_t f = samples[2 * j], i = samples[2 * j + 1];
                    // The next sample up the run, or (backward) down it.
                    const bool up = f0 < f1 || (f0 == f1 && i0 <= i1);
                    const bool follows =
                        open && (up ? (f == f1 && i == i1 + 1) || (f == f1 + 1 && i == 0 && i1 == 99)
                                    : (f == f1 && i == i1 - 1) || (f == f1 - 1 && i == 99 && i1 == 0));
                    const bool second = open && f0 == f1 && i0 == i1 &&
                                        ((f == f1 && (i == i1 + 1 || i == i1 - 1)) ||
                                         (f == f1 + 1 && i == 0 && i1 == 99) || (f == f1 - 1 && i == 99 && i1 == 0));
                    if (!follows && !second) {
                        if (open) add(std::to_string(f0) + "." + std::to_string(i0) + "-" + std::to_string(f1) + "." + std::to_string(i1));
                        f0 = f;
                        i0 = i;
                        open = true;
                    }
                    f1 = f;
                    i1 = i;
                }
            }
            if (open) add(std::to_string(f0) + "." + std::to_string(i0) + "-" + std::to_string(f1) + "." + std::to_string(i1));
        };
        size_t streamFrom = 0;
        for (const auto& e : fake_sound::Events()) {
            if (e.kind == fake_sound::Event::Queue) {
                ++block;
            } else if (e.kind == fake_sound::Event::Reset) {
                render(streamFrom, block, e.played);
                if (!e.idle) add("cut@" + std::to_string(T(e.time)));  // an idle device's reset is silent
                streamFrom = block;
            }
        }
        if (fake_sound::IsOpen()) render(streamFrom, block, fake_sound::PlayedNow());
        return out;
    }

    // The fixture's player pointer is the owner's: freeing the player sets it to null.
    bool Play() { return RunPlayback(player, &host.table, host.edit()); }
};

// Every case on both waits: Sleep(1) polling and the high-resolution timer.
// With a 1 ms tick the two keep the same times, so the same schedules hold.
class PlayerTest : public PlayerFixture, public ::testing::WithParamInterface<Sleep> {
protected:
    void SetUp() override {
        sleep = GetParam();
        Begin(0);
    }
};

INSTANTIATE_TEST_SUITE_P(BothWaits, PlayerTest, ::testing::Values(Sleep::Polling1ms, Sleep::Timer),
                         [](const ::testing::TestParamInfo<Sleep>& info) {
                             return std::string(info.param == Sleep::Timer ? "Timer" : "SleepPolling");
                         });

// Each frame is on the screen for its own period, from the moment the
// device plays its first sample; the playback ends when the device has
// played the run's last, and shows the run's first frame.
TEST_P(PlayerTest, EachFrameShowsForItsOwnPeriodWhileTheDevicePlaysIt) {
    // Across the clock's wrap the schedule is the same.
    for (uint32_t clockStart : {0u, 0xFFFFFF80u, 0x7FFFFFC0u}) {
        SCOPED_TRACE("clock starting at " + std::to_string(clockStart));
        Begin(clockStart);
        Load(10, 5);
        EXPECT_TRUE(Play());
        EXPECT_EQ("clear@0 10@0 11@100 12@200 13@300 14@400 10@500", Pictures());
        EXPECT_EQ("10.0-14.99", Sounds());  // all played: nothing to cut
        EXPECT_EQ(500u, fake_platform::Elapsed());
        EXPECT_FALSE(player->playing);
        EXPECT_EQ(10, player->currentFrame);
        EXPECT_DOUBLE_EQ(10.0, player->rate);
        EXPECT_EQ("Tavelin [00:00:01.00] [11/100]", fake_display::Calls().back().title);
        EXPECT_EQ(2, fake_sound::Channels());
        EXPECT_EQ(1000u, fake_sound::SampleRate());  // a frame's 100 samples last its period
    }
}

// Without the device the clock paces the same schedule, silently: video
// only, no device, one that refuses the format, a project without sound.
TEST_P(PlayerTest, WithoutSoundTheClockPacesTheSameSchedule) {
    enum class Why { VideoOnly, NoDevice, Refused, NoChannels };
    for (Why why : {Why::VideoOnly, Why::NoDevice, Why::Refused, Why::NoChannels}) {
        SCOPED_TRACE("case " + std::to_string(static_cast<int>(why)));
        Begin(0);
        Load(10, 5);
        if (why == Why::VideoOnly) settings.playMode = 1;
        if (why == Why::NoDevice) g_soundDevice = nullptr;
        if (why == Why::Refused) fake_sound::RefuseOpen(true);
        if (why == Why::NoChannels) cache->audio->channels = 0;
        EXPECT_TRUE(Play());
        settings.playMode = 0;
        EXPECT_EQ("clear@0 10@0 11@100 12@200 13@300 14@400 10@500", Pictures());
        EXPECT_EQ("", Sounds());
        EXPECT_TRUE(fake_sound::Blocks().empty());
        EXPECT_EQ(500u, fake_platform::Elapsed());
    }
}

TEST_P(PlayerTest, LateFramesAreDroppedUntilCaughtUp) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode == 0 ? "the device leads" : "the clock paces");
        Begin(0);
        Load(10, 10);
        settings.playMode = mode;
        // A handler at 150 ms holds the thread for 250 ms (a modal dialog, say).
        fake_platform::At(150, [] { fake_platform::Advance(250); });
        EXPECT_TRUE(Play());
        EXPECT_EQ("clear@0 10@0 11@100 14@400 15@500 16@600 17@700 18@800 19@900 10@1000", Pictures());
        EXPECT_EQ(mode == 0 ? "10.0-19.99" : "", Sounds());
    }
}

TEST_P(PlayerTest, SlowDrawingDelaysTheWaitAndDropsFrames) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode == 0 ? "the device leads" : "the clock paces");
        Begin(0);
        Load(10, 6);
        settings.playMode = mode;
        fake_display::SetDrawCost(150);
        EXPECT_TRUE(Play());
        // The range's last frame, late too, is drawn all the same.
        EXPECT_EQ("clear@0 10@0 11@150 13@300 14@450 15@600 10@750", Pictures());
    }
}

// A hold-up that outlasts the range's last frames: the frames before the
// last are dropped, the last is drawn late, and a playback never ends short
// of it. The play command then shows the run's first frame; the shuttle
// stays on the last, at each speed, either way, with the device leading or
// the clock pacing.
TEST_P(PlayerTest, TheRangesLastFrameIsDrawnHoweverLate) {
    struct Case {
        int line;
        int mode;
        int32_t direction;  // 0: the play command
        int presses;        // of the shuttle's key
        uint32_t holdUp;    // when the hold-up comes: after the last press's first frame
        const char* pictures;
    };
    const Case cases[] = {
        {__LINE__, 0, 0, 1, 150, "clear@0 10@0 11@100 14@550 10@590"},
        {__LINE__, 1, 0, 1, 150, "clear@0 10@0 11@100 14@550 10@550"},
        {__LINE__, 0, 1, 1, 150, "11@100 14@550 14@590"},
        {__LINE__, 1, 1, 1, 150, "11@100 14@550 14@550"},
        {__LINE__, 0, -1, 1, 150, "13@100 10@550 10@590"},
        {__LINE__, 1, -1, 2, 60, "13@51 10@460 10@460"},
        {__LINE__, 0, 1, 3, 30, "11@26 14@430 14@430"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        Begin(0);
        Load(10, 5);
        settings.playMode = c.mode;
        ASSERT_TRUE(ShowFrame(c.direction < 0 ? 14 : 10, player, &host.table, host.edit()));
        fake_display::Reset();
        // Held up after the first frame drawn, past the range's end.
        fake_platform::At(c.holdUp, [] { fake_platform::Advance(400); });
        for (int i = 1; i < c.presses; ++i)
            fake_platform::At(1, [this, &c] { Shuttle(player, &host.table, host.edit(), c.direction, false); });
        EXPECT_TRUE(c.direction == 0 ? Play() : Shuttle(player, &host.table, host.edit(), c.direction, false));
        settings.playMode = 0;
        EXPECT_EQ(c.pictures, Pictures());
        EXPECT_FALSE(player->playing);
    }
}

// A machine too slow for the rate draws every turn late and never has time
// to wait; a looping playback still looks at the queue and sees a stop.
TEST_P(PlayerTest, AStopIsSeenWhenEveryTurnIsLate) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode == 0 ? "the device leads" : "the clock paces");
        Begin(0);
        Load(10, 6);
        settings.playMode = mode;
        settings.playLoop = true;
        fake_display::SetDrawCost(150);
        fake_platform::At(200, [this] { StopPlayback(player); });
        EXPECT_TRUE(Play());
        settings.playLoop = false;
        EXPECT_EQ("clear@0 10@0 11@150 10@300", Pictures());
    }
}

// A loop goes on round the seam without a gap, sample for sample, and stops
// at the first seam after the flag is found off.
TEST_P(PlayerTest, LoopGoesRoundWithoutAGapAndStopsWhereTheFlagIsFoundOff) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode == 0 ? "the device leads" : "the clock paces");
        Begin(0);
        Load(10, 3);
        settings.playMode = mode;
        settings.playLoop = true;
        fake_platform::At(650, [this] { settings.playLoop = false; });  // during the third pass
        EXPECT_TRUE(Play());
        EXPECT_EQ("clear@0 10@0 11@100 12@200 10@300 11@400 12@500 10@600 11@700 12@800 10@900", Pictures());
        EXPECT_EQ(mode == 0 ? "10.0-12.99 10.0-12.99 10.0-12.99 cut@900" : "", Sounds());
        if (mode == 0) {
            // The next pass was with the device already: faded out from
            // where it got to, never stopped dead.
            size_t blocksBeforeCut = 0, queued = 0;
            for (const auto& e : fake_sound::Events()) {
                if (e.kind == fake_sound::Event::Queue) ++queued;
                if (e.kind == fake_sound::Event::Reset) blocksBeforeCut = queued;
            }
            ASSERT_EQ(fake_sound::Blocks().size(), blocksBeforeCut + 1) << "a ramp down after the cut";
            const std::vector<int16_t>& tail = fake_sound::Blocks().back().samples;
            ASSERT_GE(tail.size(), 4u);
            EXPECT_TRUE(tail[0] > 0 && tail[0] <= 10) << "from the next pass's first frame, ramped";
            EXPECT_EQ(tail[tail.size() - 2], 0) << "down to silence";
        }
    }
}

TEST_P(PlayerTest, StopInsideAWaitSilencesAndEndsAtOnce) {
    Load(10, 5);
    fake_platform::At(150, [this] { StopPlayback(player); });
    EXPECT_TRUE(Play());
    EXPECT_EQ("clear@0 10@0 11@100 10@150", Pictures());
    EXPECT_EQ("10.0-11.49 cut@150", Sounds());
}

TEST_P(PlayerTest, PlayInsideAWaitRestartsAndOneStopEndsBoth) {
    Load(10, 3);
    fake_platform::At(150, [this] { EXPECT_TRUE(Play()); });
    EXPECT_TRUE(Play());
    // The nested playback's sound begins after the ramp down of the outer
    // one's (3 ms), and its pictures follow it.
    EXPECT_EQ("clear@0 10@0 11@100 clear@150 10@150 11@253 12@353 10@453 10@453", Pictures());
    EXPECT_EQ("10.0-11.49 cut@150 tail 10.0-12.99", Sounds());
    // The nested playback waited on a timer of its own, not the outer one's.
    EXPECT_EQ(sleep == Sleep::Timer ? 2 : 0, fake_platform::MostOpenTimers());

    Begin(0);
    settings.playLoop = true;
    fake_platform::At(150, [this] { EXPECT_TRUE(Play()); });
    fake_platform::At(300, [this] { StopPlayback(player); });
    EXPECT_TRUE(Play());
    EXPECT_EQ("clear@0 10@0 11@100 clear@150 10@150 11@253 10@300 10@300", Pictures());
    EXPECT_EQ("10.0-11.49 cut@150 tail 10.0-11.46 cut@300", Sounds());
}

TEST_P(PlayerTest, TheHostsQuitEndsPlaybackAtOnceAndStaysQueued) {
    struct Case {
        int line;
        bool loop;
        int rate;   // 0: unpaced
        bool held;  // the user holds the bar when the quit comes
    };
    const Case cases[] = {{__LINE__, false, 10, false}, {__LINE__, true, 10, false}, {__LINE__, true, 0, false},
                          {__LINE__, false, 10, true}, {__LINE__, true, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        Begin(0);
        Load(10, 5);
        settings.playLoop = c.loop;
        host.project.videoRate = c.rate;
        if (c.held) fake_platform::At(120, [this] { BeginScrub(player); });
        fake_platform::At(150, [] { fake_platform::PostQuit(7); });
        EXPECT_TRUE(Play());
        // At the quit: silenced, and nothing drawn or handed to the device after it.
        EXPECT_EQ(150u, fake_platform::Elapsed());
        for (const auto& block : fake_sound::Blocks()) EXPECT_LE(T(block.time), 150u);
        for (const auto& call : fake_display::Calls()) EXPECT_LE(T(call.time), 150u);
        if (c.rate != 0) {
            // Cut at the quit; after it, only the ramp down of what played.
            const auto& events = fake_sound::Events();
            const auto cut = std::find_if(events.rbegin(), events.rend(),
                                          [](const fake_sound::Event& e) { return e.kind == fake_sound::Event::Reset; });
            ASSERT_NE(events.rend(), cut);
            EXPECT_EQ(c.held ? 120u : 150u, T(cut->time));  // a hold silences at once
            EXPECT_LE(cut - events.rbegin(), 1);
            if (cut != events.rbegin()) {
                EXPECT_LE(fake_sound::Blocks().back().samples.size(), 6u);
            }
        }
        EXPECT_FALSE(player->playing);
        EXPECT_EQ(std::optional<int>(7), fake_platform::QuitCode());
    }
}

TEST_P(PlayerTest, TheHostsQuitEndsANestedPlaybackAndTheOneAroundIt) {
    Load(10, 3);
    settings.playLoop = true;
    fake_platform::At(150, [this] { EXPECT_TRUE(Play()); });
    fake_platform::At(300, [] { fake_platform::PostQuit(0); });
    EXPECT_TRUE(Play());
    EXPECT_EQ("clear@0 10@0 11@100 clear@150 10@150 11@253", Pictures());
    EXPECT_EQ("10.0-11.49 cut@150 tail 10.0-11.46 cut@300", Sounds());
    EXPECT_EQ(300u, fake_platform::Elapsed());
    EXPECT_EQ(std::optional<int>(0), fake_platform::QuitCode());
}

// Only the sound plays; the bar and the title move with it.
TEST_P(PlayerTest, AudioOnlyMovesTheBarAndTitleWithTheSound) {
    Load(10, 2);
    settings.playMode = 2;
    settings.playLoop = true;
    fake_platform::At(450, [this] { settings.playLoop = false; });
    EXPECT_TRUE(Play());
    EXPECT_EQ("b10@0 b11@100 b10@200 b11@300 b10@400 b11@500 10@600", Pictures());
    EXPECT_EQ("10.0-11.99 10.0-11.99 10.0-11.99 cut@600", Sounds());
}

TEST_P(PlayerTest, ModeReadEachTurnButClearAndSoundFollowTheStart) {
    Load(10, 5);
    settings.playMode = 1;
    fake_platform::At(150, [this] { settings.playMode = 0; });
    fake_platform::At(250, [this] { settings.playMode = 2; });
    EXPECT_TRUE(Play());
    EXPECT_EQ("clear@0 10@0 11@100 12@200 b13@300 b14@400 10@500", Pictures());
    EXPECT_EQ("", Sounds());
}

TEST_P(PlayerTest, RunOfOneFrame) {
    Load(10, 1);
    EXPECT_TRUE(Play());
    EXPECT_EQ("clear@0 10@0 10@100", Pictures());
    EXPECT_EQ("10.0-10.99", Sounds());

    // Looped: one frame's sound again and again, with no gap.
    Begin(0);
    settings.playLoop = true;
    fake_platform::At(250, [this] { settings.playLoop = false; });
    EXPECT_TRUE(Play());
    EXPECT_EQ("clear@0 10@0 10@100 10@200 10@300", Pictures());  // each pass shows its frame
    EXPECT_EQ("10.0-10.99 10.0-10.99 10.0-10.99 cut@300", Sounds());

    // Without a usable rate (a frame a turn), repeated or bounced, likewise:
    // a looping playback of one frame goes on turning, and its observer
    // sees each pass.
    for (const bool bounce : {false, true}) {
        SCOPED_TRACE(bounce ? "bounced" : "repeated");
        Begin(0);
        host.project.videoRate = 0;
        settings.playLoop = true;
        settings.playBounce = bounce;
        fake_platform::At(3, [this] { settings.playLoop = false; });
        EXPECT_TRUE(Play());
        EXPECT_EQ("clear@0 10@0 10@1 10@2 10@3 10@4", Pictures());
        settings.playBounce = false;
    }
}

TEST_P(PlayerTest, RefusesWhileLoadingOrNotPlayable) {
    Load(10, 5);
    cache->loading = true;
    EXPECT_FALSE(Play());
    cache->loading = false;
    cache->playable = false;
    EXPECT_FALSE(Play());
    EXPECT_EQ("", Pictures());
    EXPECT_EQ(0, fake_sound::Opens());
    EXPECT_FALSE(player->playing);
    EXPECT_EQ(0, host.sourceInfoCalls);
    PreviewPlayer* none = nullptr;
    EXPECT_FALSE(RunPlayback(none, &host.table, host.edit()));
}

TEST_P(PlayerTest, UnusableRateStaysResponsiveToStop) {
    struct Case {
        int line;
        int rate, scale;
        bool drawsFrames;
    };
    const Case cases[] = {
        {__LINE__, 0, 1, true},  // no deadlines: a frame per turn, 1 ms of pumping each
        {__LINE__, 30, 0, true},
        {__LINE__, 0, 0, true},
        {__LINE__, -30, 1, true},
        {__LINE__, INT32_MAX, 1, false},  // every deadline passed at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        Begin(0);
        Load(10, 5);
        settings.playLoop = true;
        host.project.videoRate = c.rate;
        host.project.videoScale = c.scale;
        fake_platform::At(50, [this] { StopPlayback(player); });
        EXPECT_TRUE(Play());
        EXPECT_LE(fake_platform::Elapsed(), 60u);
        EXPECT_EQ(c.drawsFrames, Pictures().find("11@") != std::string::npos);
        EXPECT_EQ(10, player->currentFrame);
        EXPECT_FALSE(player->playing);
    }
}

TEST_P(PlayerTest, ExitInsideAWaitLeavesTheFreedRecordsAlone) {
    Load(10, 5);
    settings.playLoop = true;
    fake_platform::At(150, [this] { Exit(); });
    EXPECT_TRUE(Play());
    EXPECT_EQ(7u, fake_display::Calls().size());  // clear, 10 and 11 (three calls each), nothing after
    // The device closed with the player, its blocks given back first.
    EXPECT_FALSE(fake_sound::IsOpen());
    ASSERT_GE(fake_sound::Events().size(), 2u);
    EXPECT_EQ(fake_sound::Event::Close, fake_sound::Events().back().kind);
    EXPECT_EQ(150u, fake_sound::Events().back().time);
}

TEST_P(PlayerTest, ReleaseInsideAWaitDrawsAndPlaysNothingMore) {
    Load(10, 3);
    settings.playLoop = true;
    // As the release command does it: the playback stops before the memory goes.
    fake_platform::At(150, [this] {
        StopPlayback(player);
        cache->ReleaseFrameMemory();
    });
    EXPECT_TRUE(Play());
    EXPECT_EQ("clear@0 10@0 11@100", Pictures());
    EXPECT_EQ("10.0-11.49 cut@150", Sounds());
    for (const auto& block : fake_sound::Blocks()) EXPECT_LE(T(block.time), 150u);
}

// Looping on after the sound had ended: the next pass starts at once.
TEST_P(PlayerTest, LoopSwitchedOnAtTheLastMomentStartsANewPass) {
    Load(10, 2);
    // After the device was handed the run's end, before it played it.
    fake_platform::At(150, [this] { settings.playLoop = true; });
    fake_platform::At(350, [this] { StopPlayback(player); });
    EXPECT_TRUE(Play());
    EXPECT_EQ("clear@0 10@0 11@100 10@200 11@300 10@350", Pictures());
    // The new pass follows the last without a gap.
    EXPECT_EQ("10.0-11.99 10.0-11.49 cut@350", Sounds());
}

// While the bar is held the playback draws nothing and is silent; the
// frames shown are the hand's. At the release it goes on from the frame
// shown, its sound from that frame's first sample.
TEST_P(PlayerTest, AHeldBarSilencesThenPlaybackGoesOnFromTheFrameShownAtTheRelease) {
    Load(10, 5);
    fake_platform::At(150, [this] {
        BeginScrub(player);
        SeekTo(13, player, &host.table, host.edit());
    });
    fake_platform::At(200, [this] { SeekTo(12, player, &host.table, host.edit()); });
    fake_platform::At(300, [this] { EndScrub(player); });
    EXPECT_TRUE(Play());
    EXPECT_EQ("clear@0 10@0 11@100 13@150 12@200 13@400 14@500 10@600", Pictures());
    EXPECT_EQ("10.0-11.49 cut@150 tail 12.0-14.99", Sounds());
    EXPECT_FALSE(player->scrubbing);
    EXPECT_FALSE(player->seekPending);
}

TEST_P(PlayerTest, HomeAndEndDuringPlaybackGoOnFromTheRunsEnds) {
    struct Case {
        int line;
        int32_t frame;
        bool loop;
        const char* pictures;
        const char* sounds;
    };
    const Case cases[] = {
        // Home: from the first frame.
        {__LINE__, 10, false, "clear@0 10@0 11@100 10@150 11@253 12@353 13@453 14@553 10@653",
         "10.0-11.49 cut@150 tail 10.0-14.99"},
        // End: the last frame's period, then the end, on the last frame.
        {__LINE__, 14, false, "clear@0 10@0 11@100 14@150 14@253", "10.0-11.49 cut@150 tail 14.0-14.99"},
        // A frame before the last: the pass plays to the end and shows the run's first, as always.
        {__LINE__, 13, false, "clear@0 10@0 11@100 13@150 14@253 10@353", "10.0-11.49 cut@150 tail 13.0-14.99"},
        // With the loop on, the next pass starts at the run's first frame.
        {__LINE__, 14, true, "clear@0 10@0 11@100 14@150 10@253 11@353 10@380",
         "10.0-11.49 cut@150 tail 14.0-14.99 10.0-11.26 cut@380"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        Begin(0);
        Load(10, 5);
        settings.playLoop = c.loop;
        fake_platform::At(150, [this, &c] { EXPECT_TRUE(SeekTo(c.frame, player, &host.table, host.edit())); });
        if (c.loop) fake_platform::At(380, [this] { StopPlayback(player); });
        EXPECT_TRUE(Play());
        EXPECT_EQ(c.pictures, Pictures());
        EXPECT_EQ(c.sounds, Sounds());
    }
}

// A host that handles messages inside its services: another frame drawn
// inside the host calls of the frame Home or End shows stands on the screen,
// and the playback still goes on from the frame asked for. A frame chosen in
// there came later: the playback goes on from that one.
TEST_P(PlayerTest, HomeAndEndGoOnFromTheirFrameWhenAnotherIsDrawnInsideTheirHostCalls) {
    enum class Meanwhile { Repaint, Progress, Choice };
    struct Case {
        int line;
        Meanwhile meanwhile;
        int32_t frame;
        const char* pictures;
        const char* sounds;
    };
    const Case cases[] = {
        // Home, and a repaint of the frame shown inside its host calls.
        // The loop draws the frame the playback goes on from, since its own drawing was lost.
        {__LINE__, Meanwhile::Repaint, 10, "clear@0 10@0 11@100 11@150 10@150 11@253 12@353 13@453 14@553 10@653",
         "10.0-11.49 cut@150 tail 10.0-14.99"},
        // End, and a load's progress for frame 11.
        {__LINE__, Meanwhile::Progress, 14, "clear@0 10@0 11@100 11@150 14@150 14@253",
         "10.0-11.49 cut@150 tail 14.0-14.99"},
        // Home, and frame 13 chosen in there: the playback goes on from 13.
        {__LINE__, Meanwhile::Choice, 10, "clear@0 10@0 11@100 13@150 14@253 10@353",
         "10.0-11.49 cut@150 tail 13.0-14.99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        Begin(0);
        Load(10, 5);
        fake_platform::At(150, [this, &c] {
            Inside("GetFrameCount", 1, [this, &c] {
                switch (c.meanwhile) {
                case Meanwhile::Repaint: ShowCurrentFrame(player, &host.table, host.edit()); break;
                case Meanwhile::Progress: ShowFrame(11, player, &host.table, host.edit()); break;
                case Meanwhile::Choice: SeekTo(13, player, &host.table, host.edit()); break;
                }
            });
            EXPECT_FALSE(SeekTo(c.frame, player, &host.table, host.edit())) << "drawn over";
            host.inService = nullptr;
        });
        EXPECT_TRUE(Play());
        EXPECT_EQ(c.pictures, Pictures());
        EXPECT_EQ(c.sounds, Sounds());
        EXPECT_FALSE(player->seekPending);
    }
}

// The stop ends the playback on the hand's frame: the user still holds the bar.
TEST_P(PlayerTest, AStopWhileTheBarIsHeldEndsThePlaybackOnTheHandsFrame) {
    Load(10, 5);
    fake_platform::At(150, [this] {
        BeginScrub(player);
        SeekTo(13, player, &host.table, host.edit());
    });
    fake_platform::At(250, [this] { StopPlayback(player); });
    fake_platform::At(300, [this] { EndScrub(player); });
    EXPECT_TRUE(Play());
    // The stop under the hand keeps the hand's frame.
    EXPECT_EQ("clear@0 10@0 11@100 13@150 13@250", Pictures());
    EXPECT_EQ("10.0-11.49 cut@150 tail", Sounds());
    // The release after the playback: the hand's frame, nothing to go on.
    const size_t events = fake_sound::Events().size();
    fake_platform::Advance(100);
    EndScrub(player);
    EXPECT_FALSE(player->seekPending);
    EXPECT_EQ(events, fake_sound::Events().size());
}

TEST_P(PlayerTest, MovingByHandWithoutAPlaybackOnlyShows) {
    Load(10, 5);
    BeginScrub(player);
    EXPECT_TRUE(SeekTo(13, player, &host.table, host.edit()));
    EXPECT_FALSE(SeekTo(15, player, &host.table, host.edit()));  // not cached
    EndScrub(player);
    EXPECT_TRUE(SeekTo(10, player, &host.table, host.edit()));
    EXPECT_EQ("13@0 10@0", Pictures());
    EXPECT_EQ(0, fake_sound::Opens());
    EXPECT_FALSE(player->seekPending);
    // Each is harmless without a player.
    BeginScrub(nullptr);
    EndScrub(nullptr);
    HearFrame(nullptr, 10);
    EXPECT_FALSE(SeekTo(10, nullptr, &host.table, host.edit()));
}

// The shuttle from frame 12 of a run of frames 10 to 14: each way at 1x with
// the device leading; at half and double speed silent on this device (the
// time-stretch takes no rate as low as its 1000 Hz), paced by the clock; at
// 4x silent whatever the device. It stops where it runs out, and stays there.
TEST_P(PlayerTest, TheShuttlePlaysEachWayAtItsSpeedAndStaysWhereItRunsOut) {
    struct Case {
        int line;
        int32_t direction;
        bool half;
        int presses;  // further presses, at 1 ms
        const char* pictures;
        const char* sounds;
    };
    const Case cases[] = {
        {__LINE__, 1, false, 0, "13@100 14@200 14@300", "12.0-14.99"},
        {__LINE__, -1, false, 0, "11@100 10@200 10@300", "12.99-10.0"},
        {__LINE__, 1, true, 0, "13@200 14@400 14@600", ""},
        {__LINE__, -1, true, 0, "11@200 10@400 10@600", ""},
        {__LINE__, 1, false, 1, "13@51 14@101 14@151", "12.0-12.0 cut@1 tail"},
        {__LINE__, -1, false, 1, "11@51 10@101 10@151", "12.99-12.99 cut@1 tail"},
        {__LINE__, 1, false, 2, "13@26 14@51 14@76", "12.0-12.0 cut@1 tail"},
        {__LINE__, -1, false, 2, "11@26 10@51 10@76", "12.99-12.99 cut@1 tail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        Begin(0);
        Load(10, 5);
        ASSERT_TRUE(ShowFrame(12, player, &host.table, host.edit()));
        fake_display::Reset();
        for (int i = 0; i < c.presses; ++i)
            fake_platform::At(1, [this, &c] { Shuttle(player, &host.table, host.edit(), c.direction, false); });
        EXPECT_TRUE(Shuttle(player, &host.table, host.edit(), c.direction, c.half));
        EXPECT_EQ(c.pictures, Pictures());
        EXPECT_EQ(c.sounds, Sounds());
        EXPECT_FALSE(player->playing);
    }
}

std::vector<PlaybackTurn>* g_turns = nullptr;
void RecordTurn(const PlaybackTurn& turn) { g_turns->push_back(turn); }

// A turn held up across a loop seam finds the device already past the new
// pass's first frames: those are reported late, none is left out.
TEST_P(PlayerTest, FramesPassedOverRoundASeamAreReportedLate) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode == 0 ? "the device leads" : "the clock paces");
        Begin(0);
        Load(10, 3);
        settings.playMode = mode;
        settings.playLoop = true;
        fake_platform::At(250, [] { fake_platform::Advance(170); });  // held from frame 12 into the next pass's 11
        fake_platform::At(650, [this] { settings.playLoop = false; });
        std::vector<PlaybackTurn> turns;
        g_turns = &turns;
        g_playbackObserver = RecordTurn;
        EXPECT_TRUE(Play());
        g_playbackObserver = nullptr;
        g_turns = nullptr;
        std::string reported;
        for (const PlaybackTurn& t : turns) reported += std::to_string(t.frame) + (t.late ? "late " : " ");
        EXPECT_EQ("10 11 12 10late 11 12 10 11 12 ", reported);
    }
}

// At half and double speed, either way, the time-stretch plays the sound
// (800 samples a frame: 8000 Hz, a rate it takes) and the picture follows
// the device through it, a frame each two periods or each half period.
TEST_P(PlayerTest, HalfAndDoubleSpeedAreHeardThroughTheTimeStretch) {
    struct Case {
        int line;
        int32_t direction;
        bool half;
        const char* pictures;
        double heard;  // frames of the run played, in device frames
    };
    const Case cases[] = {
        {__LINE__, 1, true, "13@200 14@400 14@600", 3 * 800 * 2},
        {__LINE__, -1, true, "11@200 10@400 10@600", 3 * 800 * 2},
        // From 1x at once, before the device has played any of it: nothing to ramp down.
        {__LINE__, 1, false, "13@50 14@100 14@150", 3 * 800 / 2},
        {__LINE__, -1, false, "11@50 10@100 10@150", 3 * 800 / 2},
    };
    samplesPerFrame = 800;
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        Begin(0);
        Load(10, 5);
        ASSERT_TRUE(ShowFrame(12, player, &host.table, host.edit()));
        fake_display::Reset();
        std::vector<PlaybackTurn> turns;
        g_turns = &turns;
        g_playbackObserver = RecordTurn;
        if (!c.half) fake_platform::At(0, [this, &c] { Shuttle(player, &host.table, host.edit(), c.direction, false); });
        EXPECT_TRUE(Shuttle(player, &host.table, host.edit(), c.direction, c.half));
        g_playbackObserver = nullptr;
        g_turns = nullptr;
        EXPECT_EQ(c.pictures, Pictures());
        for (const PlaybackTurn& t : turns) EXPECT_TRUE(t.bySound || t.late) << t.frame << "@" << t.began << (t.drew ? " drawn" : "");
        // Handed over since the last cut (the switch from 1x): the ramp down
        // of what played, then the run at the speed.
        size_t block = 0, since = 0;
        for (const auto& e : fake_sound::Events()) {
            if (e.kind == fake_sound::Event::Queue) ++block;
            if (e.kind == fake_sound::Event::Reset) since = block;
        }
        size_t frames = 0;
        for (size_t b = since; b < fake_sound::Blocks().size(); ++b) frames += fake_sound::Blocks()[b].samples.size() / 2;
        EXPECT_NEAR(c.heard, static_cast<double>(frames), 60.0);
        EXPECT_EQ(8000u, fake_sound::SampleRate());
    }
    samplesPerFrame = 100;
}

// A bounce shows each end frame once at each turn, with the device leading
// or the clock; marks bound it, and a seek outside them plays on to the
// run's end, then comes back into the range.
TEST_P(PlayerTest, ABounceTurnsAtTheRangesEndsAndASeekOutsidePlaysOnToTheRunsEnd) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode == 0 ? "the device leads" : "the clock paces");
        Begin(0);
        Load(10, 8);  // frames 10 to 17
        settings.playMode = mode;
        settings.playLoop = true;
        settings.playBounce = true;
        player->inMark = 13;
        player->outMark = 11;  // set the other way round: the range is 11 to 13
        fake_platform::At(850, [this] { SeekTo(15, player, &host.table, host.edit()); });
        fake_platform::At(1450, [this] { StopPlayback(player); });
        EXPECT_TRUE(Play());
        settings.playBounce = false;
        // The device's sound goes on from the frame chosen after the ramp
        // down of what played: 3 ms.
        EXPECT_EQ(mode == 0 ? "clear@0 11@0 12@100 13@200 12@300 11@400 12@500 13@600 12@700 11@800 15@850 16@953 "
                              "17@1053 16@1153 15@1253 14@1353 10@1450"
                            : "clear@0 11@0 12@100 13@200 12@300 11@400 12@500 13@600 12@700 11@800 15@850 16@950 "
                              "17@1050 16@1150 15@1250 14@1350 13@1450 10@1450",
                  Pictures());
        if (mode == 0) {
            EXPECT_EQ("11.0-13.99 12.99-11.0 12.0-13.99 12.99-11.50 cut@850 tail 15.0-17.99 16.99-14.3 cut@1450",
                      Sounds());
        }
    }
}

// K: a playback ends where it is, and the frame stays; marks stay too.
TEST_P(PlayerTest, APauseEndsThePlaybackOnTheFrameShown) {
    Load(10, 5);
    player->inMark = 11;
    fake_platform::At(150, [this] { PausePlayback(player); });
    EXPECT_TRUE(Play());
    EXPECT_EQ("clear@0 11@0 12@100 12@150", Pictures());
    EXPECT_EQ(12, player->currentFrame);
    EXPECT_EQ(11, player->inMark);
    PausePlayback(player);  // harmless when nothing plays
    EXPECT_EQ(12, player->currentFrame);
}

std::vector<PlaybackTurn>* g_followed = nullptr;
std::string* g_strays = nullptr;
// Each frame drawn while the sound leads is the frame the device plays: its
// count, round the run of 50 frames from frame 10, as the fake has it now.
void CheckFollows(const PlaybackTurn& turn) {
    if (turn.drew && turn.bySound && fake_sound::IsOpen()) {
        const int32_t playing = 10 + static_cast<int32_t>(fake_sound::PlayedNow() % 5000 / 100);
        if (playing != turn.frame && g_strays->size() < 200)
            *g_strays += "frame " + std::to_string(turn.frame) + " drawn at " + std::to_string(turn.began) +
                         " while the device played " + std::to_string(playing) + "; ";
    }
    g_followed->push_back(turn);
}

// The device's clock leads: whether it runs fast or slow, stalls, jumps or
// starts late, the frame on the screen is the one it plays; ten looped
// passes take exactly ten of its passes, whatever the millisecond clock says.
// A device that stalls for longer than a few blocks, or goes away, hands the
// pacing to the clock, from the frame on the screen, silently.
TEST_P(PlayerTest, TheFrameShownFollowsTheDevicesCount) {
    enum class Then { Nothing, Stall, Lose, Jump };
    struct Case {
        int line;
        double speed;     // of the device's count against the clock
        uint32_t latency; // before its count starts
        Then then;        // at 1050 ms
        uint32_t stopAt;
    };
    const Case cases[] = {
        // Ten passes take 49.95 s, or 50.05 s: each stop comes 9 samples into the eleventh.
        {__LINE__, 1.001, 0, Then::Nothing, 49960},
        {__LINE__, 0.999, 0, Then::Nothing, 50060},
        {__LINE__, 1.0, 140, Then::Nothing, 2000},
        {__LINE__, 1.0, 0, Then::Jump, 2000},
        {__LINE__, 1.0, 0, Then::Stall, 2000},
        {__LINE__, 1.0, 0, Then::Lose, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        Begin(0);
        Load(10, 50);
        settings.playLoop = true;
        fake_sound::SetSpeed(c.speed);
        fake_sound::SetLatency(c.latency);
        fake_platform::At(1050, [&c] {
            if (c.then == Then::Stall) fake_sound::Stall(true);
            if (c.then == Then::Lose) fake_sound::Lose();
            if (c.then == Then::Jump) fake_sound::Jump(250);
        });
        uint64_t playedAtStop = 0;
        fake_platform::At(c.stopAt, [this, &playedAtStop] {
            playedAtStop = fake_sound::PlayedNow();
            StopPlayback(player);
        });
        std::vector<PlaybackTurn> turns;
        std::string strays;
        g_followed = &turns;
        g_strays = &strays;
        g_playbackObserver = CheckFollows;
        EXPECT_TRUE(Play());
        g_playbackObserver = nullptr;
        EXPECT_EQ("", strays);
        // The frames drawn at a second, and the last one before the stop.
        std::string drawn;
        int32_t last = 0;
        for (const PlaybackTurn& t : turns)
            if (t.drew) {
                if (T(t.began) >= 950 && T(t.began) <= 1600) drawn += std::to_string(t.frame) + "@" + std::to_string(T(t.began)) + " ";
                last = t.frame;
            }
        switch (c.then) {
        case Then::Nothing:
            if (c.latency == 0) {
                // Ten of the device's passes, to its last frame, and the eleventh's first.
                EXPECT_EQ(50009u, playedAtStop);
                EXPECT_EQ(10, last);
            } else {
                EXPECT_EQ("19@1040 20@1140 21@1240 22@1340 23@1440 24@1540 ", drawn);
            }
            break;
        case Then::Jump: EXPECT_EQ("20@1000 23@1060 24@1150 25@1250 26@1350 27@1450 28@1550 ", drawn); break;
        case Then::Stall:
            // The picture stands with the count; after the stall time the
            // device is started again from there, and, stalled still after
            // the stall time again, the clock goes on, silently.
            EXPECT_EQ("20@1000 ", drawn);
            EXPECT_FALSE(fake_sound::IsOpen());
            break;
        case Then::Lose:
            EXPECT_EQ("20@1000 21@1160 22@1260 23@1360 24@1460 25@1560 ", drawn);
            EXPECT_FALSE(fake_sound::IsOpen());
            break;
        }
        if (c.then == Then::Stall || c.then == Then::Lose) {
            for (const auto& block : fake_sound::Blocks()) EXPECT_LE(T(block.time), 1350u);
        }
    }
}

int g_drawnBySound = 0;
int g_drawnWithItsSound = 0;
// Of the frames drawn while the sound leads, those drawn while the device
// plays their own samples (a loop of frames 10 to 14).
void CountFollowing(const PlaybackTurn& turn) {
    if (!turn.drew || !turn.bySound || !fake_sound::IsOpen()) return;
    ++g_drawnBySound;
    g_drawnWithItsSound += 10 + static_cast<int32_t>(fake_sound::PlayedNow() % 500 / 100) == turn.frame;
}

// On a device with every habit of real ones (a late start, a count in steps
// that steps back now and then, late returns, a hiccup), a loop's frames
// are drawn while their own sound is heard, as on one without them.
TEST_P(PlayerTest, ALoopsFramesAreDrawnWithTheirSoundOnARealisticDevice) {
    for (const bool habits : {false, true}) {
        SCOPED_TRACE(habits ? "with every habit" : "without habits");
        Begin(0);
        Load(10, 5);
        settings.playLoop = true;
        if (habits) fake_sound::SetHabits(fake_sound::Realistic());
        fake_platform::At(7600, [this] { StopPlayback(player); });
        g_drawnBySound = g_drawnWithItsSound = 0;
        g_playbackObserver = CountFollowing;
        EXPECT_TRUE(Play());
        g_playbackObserver = nullptr;
        EXPECT_GE(g_drawnBySound, 74);
        EXPECT_GE(g_drawnWithItsSound, g_drawnBySound - 1);
    }
}

uint32_t g_heldUntil = 0;
// As CountFollowing, from the end of the hold on.
void CountAfterHold(const PlaybackTurn& turn) {
    if (g_heldUntil == 0 || static_cast<int32_t>(turn.began - g_heldUntil) < 0) return;
    CountFollowing(turn);
}

// The window thread held for two seconds inside a looping playback (a menu
// open, a dialog, a long host call): the sound's own thread keeps the device
// fed, so nothing of it is heard, and once the hold ends the picture goes on
// with the sound, as far on as it got. Without that thread's turns the
// device runs dry, which the fake device shows.
TEST_P(PlayerTest, AWindowThreadHeldDoesNotStarveTheSound) {
    for (const bool feeder : {true, false}) {
        SCOPED_TRACE(feeder ? "the feeder turns" : "no feeder turns");
        Begin(0);
        Load(10, 5);
        settings.playLoop = true;
        fake_sound::SetHabits(fake_sound::Realistic());
        g_heldUntil = 0;
        fake_platform::At(1000, [feeder] {
            for (int i = 0; i < 400; ++i) {
                fake_platform::Advance(5);
                if (feeder) {
                    EXPECT_EQ(1, fake_platform::RunFeeders());
                }
            }
            g_heldUntil = fake_platform::Now();
        });
        fake_platform::At(4000, [this] { StopPlayback(player); });
        g_drawnBySound = g_drawnWithItsSound = 0;
        g_playbackObserver = CountAfterHold;
        EXPECT_TRUE(Play());
        g_playbackObserver = nullptr;
        EXPECT_EQ(3000u, g_heldUntil);
        if (feeder) {
            EXPECT_EQ(0, fake_sound::DryQueues());
            EXPECT_EQ(1, fake_sound::Opens());
            EXPECT_GE(g_drawnBySound, 9);
            EXPECT_GE(g_drawnWithItsSound, g_drawnBySound - 1);
        } else {
            EXPECT_GT(fake_sound::DryQueues(), 0);
        }
    }
}

// A device whose count runs ahead of the time since its first block (it
// counts what a sound server took, not what it played) has that lead taken
// off: the frames come when their sound does, and the last plays out by the
// clock once the count has taken all there was.
TEST_P(PlayerTest, ACountThatRunsAheadFromItsStartHasItsLeadTakenOff) {
    for (const uint32_t lead : {0u, 100u, 130u}) {
        SCOPED_TRACE("a lead of " + std::to_string(lead) + " ms");
        Begin(0);
        Load(10, 5);
        fake_sound::SetLead(lead);
        EXPECT_TRUE(Play());
        EXPECT_EQ("clear@0 10@0 11@100 12@200 13@300 14@400 10@500", Pictures());
        // Played out by the time the playback ends: nothing left to cut.
        EXPECT_EQ("10.0-14.99", Sounds());
        // A playback after it follows its own sound, not the one before.
        fake_display::Reset();
        start = fake_platform::Now();
        EXPECT_TRUE(Play());
        EXPECT_EQ("clear@0 10@0 11@100 12@200 13@300 14@400 10@500", Pictures());
    }
}

// A frame shown by hand is heard once: its own sound, ramped at both ends,
// in place of the grain before it; never over a playback's own sound, nor in
// video-only mode. A hand that lets go of the bar ends its last grain.
TEST_P(PlayerTest, AFrameShownByHandIsHeardAsAGrain) {
    Load(10, 5);
    HearFrame(player, 12);
    ASSERT_EQ(1, fake_sound::Opens());
    const std::vector<int16_t> grain = fake_sound::SamplesSince();
    ASSERT_EQ(200u, grain.size());
    EXPECT_EQ(12, grain[2 * 50]);  // frame 12's sample 50, in the middle
    EXPECT_EQ(50, grain[2 * 50 + 1]);
    fake_platform::Advance(30);
    const size_t before = fake_sound::Blocks().size();
    HearFrame(player, 14);
    const std::vector<int16_t> next = fake_sound::SamplesSince(before);
    ASSERT_EQ(2u * 103u, next.size());  // the first's ramp down, then the second
    EXPECT_EQ(14, next[2 * 53]);
    // Out of the run, nothing.
    const size_t blocks = fake_sound::Blocks().size();
    HearFrame(player, 15);
    HearFrame(player, 9);
    EXPECT_EQ(blocks, fake_sound::Blocks().size());
    // Video only: silent.
    settings.playMode = 1;
    HearFrame(player, 11);
    settings.playMode = 0;
    EXPECT_EQ(blocks, fake_sound::Blocks().size());

    // During a playback the hand is heard only while it holds the bar.
    Begin(0);
    fake_platform::At(150, [this] {
        HearFrame(player, 13);  // an arrow key: the playback plays on
        BeginScrub(player);
        HearFrame(player, 13);  // the bar held: its grain
    });
    fake_platform::At(250, [this] { EndScrub(player); });
    fake_platform::At(350, [this] { StopPlayback(player); });
    EXPECT_TRUE(Play());
    // Silent at the hold, then frame 13's grain (its ends ramped: they read
    // as other samples), then the playback from the frame on the screen.
    const std::string sounds = Sounds();
    EXPECT_EQ(0u, sounds.find("10.0-11.49 cut@150 tail ")) << sounds;
    EXPECT_NE(std::string::npos, sounds.find(" 13.3-13.96 cut@250 tail 11.0-11.96 cut@350")) << sounds;
}

TEST_P(PlayerTest, ShowFrameOnlyWithinTheLoadedRunAndWithPixels) {
    Load(10, 5, 3);  // slots 3 and 4 have no pixels
    struct Case {
        int line;
        int32_t frame;
        bool shown;
    };
    const Case cases[] = {
        {__LINE__, 9, false}, {__LINE__, 10, true},  {__LINE__, 12, true},  {__LINE__, 13, false},
        {__LINE__, 15, false}, {__LINE__, -1, false}, {__LINE__, INT32_MIN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        fake_display::Reset();
        player->currentFrame = 77;
        EXPECT_EQ(c.shown, ShowFrame(c.frame, player, &host.table, host.edit()));
        EXPECT_EQ(c.shown ? std::to_string(c.frame) + "@0" : "", Pictures());
        EXPECT_EQ(c.shown ? c.frame : 77, player->currentFrame);
    }
    fake_display::Reset();
    player->currentFrame = 11;
    EXPECT_TRUE(ShowCurrentFrame(player, &host.table, host.edit()));
    EXPECT_EQ("11@0", Pictures());
}

// A host that handles the plug-in's queued messages inside its services: in
// each service a shown frame calls, the exit, a release, or another frame
// shown from another window of the section. The freed records are not
// touched, no slot is read through an address of a window mapped over since,
// and what stays on screen is the later frame's picture, bar and title.
TEST_P(PlayerTest, AMessageHandledInsideAServiceOfAShownFrame) {
    enum class Message { Exit, Release, OtherFrame };
    for (const char* service : {"GetFrameCount", "IsEditing", "GetSourceInfo"}) {
        for (Message message : {Message::Exit, Message::Release, Message::OtherFrame}) {
            SCOPED_TRACE(std::string(service) + ", message " + std::to_string(static_cast<int>(message)));
            Begin(0);
            LoadInWindows(10, 2);
            Inside(service, 1, [this, message] {
                switch (message) {
                case Message::Exit: Exit(); break;
                case Message::Release: cache->ReleaseFrameMemory(); break;
                case Message::OtherFrame: EXPECT_TRUE(ShowFrame(10, player, &host.table, host.edit())); break;
                }
            });
            const bool shown = ShowFrame(11, player, &host.table, host.edit());
            host.inService = nullptr;
            // A frame shown inside came later, and stands.
            EXPECT_FALSE(shown);
            EXPECT_EQ(message == Message::OtherFrame ? "10@0" : "", Pictures());
            if (player) {
                EXPECT_EQ(message == Message::OtherFrame ? 10 : 0, player->currentFrame);
            }
            EXPECT_EQ(player == nullptr, message == Message::Exit);
        }
    }
}

// The exit handled inside the playback's own host calls: the one for the
// rate, and those of a frame it draws.
TEST_P(PlayerTest, ExitInsideAServiceOfThePlaybackLeavesTheFreedRecordsAlone) {
    struct Case {
        int line;
        const char* service;
        int call;
        size_t displayCalls;
    } cases[] = {
        {__LINE__, "GetSourceInfo", 1, 0},  // before the pass began
        {__LINE__, "GetFrameCount", 1, 1},  // the pass's clear, then nothing
        {__LINE__, "GetSourceInfo", 3, 4},  // the clear and frame 11; at frame 12's rate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        Begin(0);
        Load(10, 5);
        Inside(c.service, c.call, [this] { Exit(); });
        EXPECT_TRUE(Play());
        host.inService = nullptr;
        EXPECT_EQ(player, nullptr);
        EXPECT_EQ(c.displayCalls, fake_display::Calls().size());
    }
}

TEST_P(PlayerTest, WaitPumpsUntilTheTimeHasPassed) {
    for (uint32_t clockStart : {0u, 0xFFFFFFFEu}) {
        SCOPED_TRACE("clock starting at " + std::to_string(clockStart));
        Begin(clockStart);
        PlaybackWait wait = OpenPlaybackWait();
        EXPECT_EQ(sleep == Sleep::Timer, wait.timer != nullptr);
        EXPECT_TRUE(WaitPumpingMessages(wait, 0));
        EXPECT_EQ(0, fake_platform::PumpCalls());
        EXPECT_EQ(0u, fake_platform::Elapsed());

        // The timer sleeps once for an empty queue; the polling once a millisecond.
        EXPECT_TRUE(WaitPumpingMessages(wait, 5));
        EXPECT_EQ(5u, fake_platform::Elapsed());
        EXPECT_EQ(sleep == Sleep::Timer ? 1 : 5, fake_platform::Sleeps());

        // A message handled inside the wait is finished before the time is
        // looked at again; one that comes mid-wait is handled when it comes
        // and does not end the wait.
        std::vector<uint32_t> handled;
        fake_platform::At(clockStart + 6, [&handled] {
            handled.push_back(fake_platform::Now());
            fake_platform::Advance(30);
        });
        EXPECT_TRUE(WaitPumpingMessages(wait, 3));
        EXPECT_EQ(36u, fake_platform::Elapsed());
        fake_platform::At(clockStart + 40, [&handled] { handled.push_back(fake_platform::Now()); });
        EXPECT_TRUE(WaitPumpingMessages(wait, 10));
        EXPECT_EQ(46u, fake_platform::Elapsed());
        EXPECT_EQ((std::vector<uint32_t>{clockStart + 6, clockStart + 40}), handled);

        // A quit ends the wait early and stays queued for the host.
        fake_platform::PostQuit(2);
        EXPECT_FALSE(WaitPumpingMessages(wait, 50));
        EXPECT_EQ(46u, fake_platform::Elapsed());
        EXPECT_EQ(std::optional<int>(2), fake_platform::QuitCode());
        ClosePlaybackWait(wait);
    }
}


// The schedule on a system at its default timer resolution: Sleep(1) wakes on
// the next 15.625 ms tick, the high-resolution timer when the wait is over.
// A pass of 600 frames, each drawn in 2 ms, and a message that arrives in the
// middle of a wait.
using ScheduleTest = PlayerFixture;

TEST_F(ScheduleTest, CoarseTicksJudderAndDropWhereTheTimerKeepsThePeriod) {
    struct Case {
        int line;
        int32_t rate, scale;
        Sleep sleep;
    };
    for (const int mode : {1, 0}) {
    SCOPED_TRACE(mode == 0 ? "the device leads" : "the clock paces");
    const Case cases[] = {
        {__LINE__, 24, 1, Sleep::PollingCoarse},    {__LINE__, 24, 1, Sleep::Timer},
        {__LINE__, 30, 1, Sleep::PollingCoarse},    {__LINE__, 30, 1, Sleep::Timer},
        {__LINE__, 60, 1, Sleep::PollingCoarse},    {__LINE__, 60, 1, Sleep::Timer},
        {__LINE__, 60000, 1001, Sleep::PollingCoarse}, {__LINE__, 60000, 1001, Sleep::Timer},
    };
    constexpr uint32_t kFrames = 600;
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        sleep = c.sleep;
        Begin(0);
        settings.playMode = mode;
        host.project.videoRate = c.rate;
        host.project.videoScale = c.scale;
        Load(10, kFrames);
        fake_display::SetDrawCost(2);
        const double fps = static_cast<double>(c.rate) / c.scale;
        const double period = 1000.0 / fps;
        // Half a period before the 100th deadline: inside that turn's wait.
        const uint32_t message = DeadlineOffset(100, fps) - static_cast<uint32_t>(period / 2);
        std::optional<uint32_t> handled;
        fake_platform::At(message, [&handled] { handled = fake_platform::Now(); });
        std::vector<PlaybackTurn> turns;
        g_turns = &turns;
        g_playbackObserver = RecordTurn;
        EXPECT_TRUE(Play());
        g_playbackObserver = nullptr;
        g_turns = nullptr;

        int dropped = 0;
        std::vector<double> deviations;
        uint32_t shortest = UINT32_MAX, longest = 0;
        // The pass's first picture comes at its start, the others one drawing
        // time after their deadlines: the intervals from the second on.
        const PlaybackTurn* previous = nullptr;
        bool second = false;
        for (const PlaybackTurn& turn : turns) {
            if (turn.late) ++dropped;
            if (!turn.drew) continue;
            if (previous && !second) {
                second = true;
            } else if (previous) {
                const uint32_t interval = turn.began - previous->began;
                shortest = std::min(shortest, interval);
                longest = std::max(longest, interval);
                deviations.push_back(std::fabs(interval - period));
            }
            previous = &turn;
        }
        ASSERT_EQ(kFrames, turns.size());
        ASSERT_FALSE(deviations.empty());
        std::sort(deviations.begin(), deviations.end());
        const double p95 = deviations[deviations.size() * 95 / 100];
        const double worst = deviations.back();
        std::printf("[ figures  ] %.2f fps, %s: intervals %u to %u ms, deviation p95 %.1f max %.1f ms, "
                    "%d of %u dropped, message at %u handled at %u, %s\n",
                    fps, c.sleep == Sleep::Timer ? "timer" : "Sleep(1) on 15.625 ms ticks", shortest, longest, p95,
                    worst, dropped, kFrames, message, handled.value_or(0), mode == 0 ? "the device leading" : "the clock pacing");

        ASSERT_TRUE(handled.has_value());
        if (c.sleep == Sleep::Timer) {
            EXPECT_LE(worst, 1.0);
            EXPECT_EQ(0, dropped);
            EXPECT_EQ(message, *handled);  // at once, not on the next tick
        } else {
            // What the timer removes: judder of up to a tick.
            EXPECT_GT(worst, 5.0);
            EXPECT_GE(*handled, message);
            EXPECT_LE(*handled, message + 16);
        }
    }
    }
}

}  // namespace
