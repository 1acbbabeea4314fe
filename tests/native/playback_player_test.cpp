#include "playback/playback_observer.h"
#include "playback/player.h"
#include "playback/schedule.h"

#include "tests/native/support/fake_display.h"
#include "tests/native/support/fake_host.h"
#include "tests/native/support/fake_platform.h"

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
// 100-frame project at 10 frames per second (a period of 100 ms).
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
    }

    // Also restarts the fake clock at `clockStart`.
    void Begin(uint32_t clockStart) {
        start = clockStart;
        fake_platform::Reset(clockStart, 600000, sleep);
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
        audio.channels = 1;
        audio.frameSize = 100;
        ASSERT_TRUE(audio.Reserve(count * 100 + kWaveHeaderSamples));
        audio.capacity = count;
        for (uint32_t k = 0; k < count; ++k)  // sample i of frame f: f x 100 + i
            for (int i = 0; i < 100; ++i) audio.FrameAt(k)[i] = static_cast<short>((first + k) * 100 + i);
        cache->frameRate = 10.0;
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

    // What the exit message does: silence, then free both records.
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

    // "clear@0 11@0 12@100 ...": a shown frame (picture, bar, title of the
    // same frame at one time) reads as its number.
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
            } else {
                item = "stray call " + std::to_string(static_cast<int>(c.kind)) + "@" + std::to_string(T(c.time));
            }
            out += (out.empty() ? "" : " ") + item;
        }
        return out;
    }

    // "play@0 stop@500": the sound player's calls.
    std::string Sounds() const {
        std::string out;
        for (const auto& s : fake_platform::Sounds()) {
            std::string item = s.image == nullptr                        ? "stop"
                               : s.image == cache->audio->block.base ? "play"
                                                                        : "play(elsewhere)";
            out += (out.empty() ? "" : " ") + item + "@" + std::to_string(T(s.time));
        }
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

TEST_P(PlayerTest, PassDrawsTheFollowingFramesAndWaitsOutTheLastPeriod) {
    // Across the clock's wrap the schedule is the same.
    for (uint32_t clockStart : {0u, 0xFFFFFF80u, 0x7FFFFFC0u}) {
        SCOPED_TRACE("clock starting at " + std::to_string(clockStart));
        Begin(clockStart);
        Load(10, 5);
        EXPECT_TRUE(Play());
        EXPECT_EQ("clear@0 11@0 12@100 13@200 14@300 10@500", Pictures());
        EXPECT_EQ("play@0 stop@500", Sounds());
        EXPECT_EQ(500u, fake_platform::Elapsed());
        EXPECT_FALSE(player->playing);
        EXPECT_EQ(10, player->currentFrame);
        EXPECT_DOUBLE_EQ(10.0, player->rate);
        EXPECT_EQ("Tavelin [00:00:01.00] [11/100]", fake_display::Calls().back().title);
    }
}

TEST_P(PlayerTest, LateFramesAreDroppedUntilCaughtUp) {
    Load(10, 10);
    // A handler at 150 ms holds the thread for 250 ms (a modal dialog, say).
    fake_platform::At(150, [] { fake_platform::Advance(250); });
    EXPECT_TRUE(Play());
    EXPECT_EQ("clear@0 11@0 12@100 15@400 16@500 17@600 18@700 19@800 10@1000", Pictures());
    EXPECT_EQ("play@0 stop@1000", Sounds());
}

TEST_P(PlayerTest, SlowDrawingDelaysTheWaitAndDropsFrames) {
    Load(10, 6);
    fake_display::SetDrawCost(150);
    EXPECT_TRUE(Play());
    // The wait counts from its own start: time left is taken before drawing.
    EXPECT_EQ("clear@0 11@0 13@250 15@450 10@650", Pictures());
}

TEST_P(PlayerTest, LoopRestartsEachPassAndStopsWhereTheFlagIsFoundOff) {
    Load(10, 3);
    settings.playLoop = true;
    fake_platform::At(650, [this] { settings.playLoop = false; });  // during the third pass
    EXPECT_TRUE(Play());
    EXPECT_EQ("clear@0 11@0 12@100 clear@300 11@300 12@400 clear@600 11@600 12@700 10@900", Pictures());
    EXPECT_EQ("play@0 play@300 play@600 stop@900", Sounds());
}

TEST_P(PlayerTest, StopInsideAWaitSilencesAtOnceAndEndsAfterTheWait) {
    Load(10, 5);
    fake_platform::At(150, [this] { StopPlayback(player); });
    EXPECT_TRUE(Play());
    EXPECT_EQ("clear@0 11@0 12@100 10@200", Pictures());
    EXPECT_EQ("play@0 stop@150 stop@200", Sounds());
}

TEST_P(PlayerTest, PlayInsideAWaitRestartsAndOneStopEndsBoth) {
    Load(10, 3);
    fake_platform::At(150, [this] { EXPECT_TRUE(Play()); });
    EXPECT_TRUE(Play());
    EXPECT_EQ("clear@0 11@0 12@100 clear@150 11@150 12@250 10@450 10@450", Pictures());
    EXPECT_EQ("play@0 play@150 stop@450 stop@450", Sounds());
    // The nested playback waited on a timer of its own, not the outer one's.
    EXPECT_EQ(sleep == Sleep::Timer ? 2 : 0, fake_platform::MostOpenTimers());

    Begin(0);
    settings.playLoop = true;
    fake_platform::At(150, [this] { EXPECT_TRUE(Play()); });
    fake_platform::At(300, [this] { StopPlayback(player); });
    EXPECT_TRUE(Play());
    EXPECT_EQ("clear@0 11@0 12@100 clear@150 11@150 12@250 10@350 10@350", Pictures());
    EXPECT_EQ("play@0 play@150 stop@300 stop@350 stop@350", Sounds());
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
        // Within one frame period of the quit, silenced, and nothing drawn after it.
        EXPECT_LE(fake_platform::Elapsed(), 250u);
        ASSERT_FALSE(fake_platform::Sounds().empty());
        EXPECT_EQ(nullptr, fake_platform::Sounds().back().image);
        for (const auto& sound : fake_platform::Sounds()) EXPECT_LE(T(sound.time), 150u);
        EXPECT_EQ(150u, T(fake_platform::Sounds().back().time));
        for (const auto& call : fake_display::Calls()) EXPECT_LE(T(call.time), 150u);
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
    EXPECT_EQ("clear@0 11@0 12@100 clear@150 11@150 12@250", Pictures());
    EXPECT_EQ("play@0 play@150 stop@300 stop@300", Sounds());
    EXPECT_EQ(300u, fake_platform::Elapsed());
    EXPECT_EQ(std::optional<int>(0), fake_platform::QuitCode());
}

TEST_P(PlayerTest, AudioOnlyPacesAndLoopsTheSoundWithoutDrawing) {
    Load(10, 2);
    settings.playMode = 2;
    settings.playLoop = true;
    fake_platform::At(450, [this] { settings.playLoop = false; });
    EXPECT_TRUE(Play());
    EXPECT_EQ("10@600", Pictures());
    EXPECT_EQ("play@0 play@200 play@400 stop@600", Sounds());
}

TEST_P(PlayerTest, ModeReadEachTurnButClearAndSoundFollowTheStart) {
    Load(10, 5);
    settings.playMode = 1;
    fake_platform::At(150, [this] { settings.playMode = 0; });
    fake_platform::At(250, [this] { settings.playMode = 2; });
    EXPECT_TRUE(Play());
    EXPECT_EQ("clear@0 11@0 12@100 13@200 10@500", Pictures());
    EXPECT_EQ("stop@500", Sounds());
}

TEST_P(PlayerTest, RunOfOneFrame) {
    Load(10, 1);
    EXPECT_TRUE(Play());
    EXPECT_EQ("clear@0 10@100", Pictures());
    EXPECT_EQ("play@0 stop@100", Sounds());
}

TEST_P(PlayerTest, RefusesWhileLoadingOrNotPlayable) {
    Load(10, 5);
    cache->loading = true;
    EXPECT_FALSE(Play());
    cache->loading = false;
    cache->playable = false;
    EXPECT_FALSE(Play());
    EXPECT_EQ("", Pictures());
    EXPECT_EQ("", Sounds());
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
    // What the exit message does: silence, then free both records.
    fake_platform::At(150, [this] {
        StopPlayback(player);
        delete player;
        delete cache;
        player = nullptr;
        cache = nullptr;
    });
    EXPECT_TRUE(Play());
    EXPECT_EQ(7u, fake_display::Calls().size());  // clear, 11 and 12 (three calls each), nothing after
    ASSERT_EQ(2u, fake_platform::Sounds().size());
    EXPECT_EQ(150u, fake_platform::Sounds()[1].time);
    EXPECT_EQ(nullptr, fake_platform::Sounds()[1].image);
}

TEST_P(PlayerTest, ReleaseInsideAWaitDrawsAndPlaysNothingMore) {
    Load(10, 3);
    settings.playLoop = true;
    // As the release command does it: the sound stops before its memory goes.
    fake_platform::At(150, [this] {
        PlayWaveImage(nullptr);
        cache->ReleaseFrameMemory();
    });
    fake_platform::At(650, [this] { StopPlayback(player); });
    EXPECT_TRUE(Play());
    EXPECT_EQ("clear@0 11@0 12@100 clear@300 clear@600", Pictures());
    const auto& sounds = fake_platform::Sounds();
    ASSERT_EQ(6u, sounds.size());
    for (size_t i = 1; i < sounds.size(); ++i) EXPECT_EQ(nullptr, sounds[i].image) << "sound call " << i;
}

// The image handed to the sound player at `time`, as it was then.
const fake_platform::SoundCall* SoundAt(uint32_t time) {
    for (const auto& sound : fake_platform::Sounds())
        if (sound.time == time && sound.image) return &sound;
    return nullptr;
}

int Sample(const std::vector<unsigned char>& wave, size_t index) {
    return static_cast<int16_t>(wave[46 + 2 * index] | wave[47 + 2 * index] << 8);
}

uint32_t Get32At(const std::vector<unsigned char>& wave, size_t at) {
    return uint32_t{wave[at]} | uint32_t{wave[at + 1]} << 8 | uint32_t{wave[at + 2]} << 16 |
           uint32_t{wave[at + 3]} << 24;
}

// While the bar is held the playback draws nothing and is silent; the
// frames shown are the hand's. At the release it goes on from the frame
// shown: deadlines from the release, its sound from that frame's samples.
TEST_P(PlayerTest, AHeldBarSilencesThenPlaybackGoesOnFromTheFrameShownAtTheRelease) {
    Load(10, 5);
    std::vector<PlaybackTurn> turns;
    fake_platform::At(150, [this] {
        BeginScrub(player);
        SeekTo(13, player, &host.table, host.edit());
    });
    fake_platform::At(200, [this] { SeekTo(12, player, &host.table, host.edit()); });
    fake_platform::At(300, [this] { EndScrub(player); });
    EXPECT_TRUE(Play());
    EXPECT_EQ("clear@0 11@0 12@100 13@150 12@200 13@300 14@400 10@600", Pictures());
    EXPECT_EQ("play@0 stop@150 play(elsewhere)@300 stop@600", Sounds());
    const fake_platform::SoundCall* resumed = SoundAt(300);
    ASSERT_NE(nullptr, resumed);
    // Frames 12 to 14: 3 x 100 samples of one channel at 100 samples a frame, 10 frames a second.
    ASSERT_EQ(46u + 600u, resumed->wave.size());
    EXPECT_EQ(1000u, Get32At(resumed->wave, 24));
    EXPECT_EQ(600u, Get32At(resumed->wave, 42));
    EXPECT_EQ(1200, Sample(resumed->wave, 0));    // frame 12's first sample
    EXPECT_EQ(1499, Sample(resumed->wave, 299));  // frame 14's last
    EXPECT_FALSE(player->scrubbing);
    EXPECT_FALSE(player->seekPending);
    EXPECT_TRUE(player->seekSound.empty());  // given back once the sound stopped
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
        // Home: from the first frame, its sound the block itself.
        {__LINE__, 10, false, "clear@0 11@0 12@100 10@150 11@150 12@250 13@350 14@450 10@650",
         "play@0 play@150 stop@650"},
        // End: the last frame's period, then the end, which leaves the last frame on screen.
        {__LINE__, 14, false, "clear@0 11@0 12@100 14@150 14@250", "play@0 play(elsewhere)@150 stop@250"},
        // A frame before the last: the pass plays to the end and shows the run's first, as always.
        {__LINE__, 13, false, "clear@0 11@0 12@100 13@150 14@150 10@350",
         "play@0 play(elsewhere)@150 stop@350"},
        // With the loop on, the next pass starts at the run's first frame.
        {__LINE__, 14, true, "clear@0 11@0 12@100 14@150 clear@250 11@250 12@350 10@450",
         "play@0 play(elsewhere)@150 play@250 stop@380 stop@450"},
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
        {__LINE__, Meanwhile::Repaint, 10, "clear@0 11@0 12@100 12@150 11@150 12@250 13@350 14@450 10@650",
         "play@0 play@150 stop@650"},
        // End, and a load's progress for frame 11.
        {__LINE__, Meanwhile::Progress, 14, "clear@0 11@0 12@100 11@150 10@250", "play@0 play(elsewhere)@150 stop@250"},
        // Home, and frame 13 chosen in there: the playback goes on from 13.
        {__LINE__, Meanwhile::Choice, 10, "clear@0 11@0 12@100 13@150 14@150 10@350",
         "play@0 play(elsewhere)@150 stop@350"},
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
    EXPECT_EQ("clear@0 11@0 12@100 13@150 13@250", Pictures());
    EXPECT_EQ("play@0 stop@150 stop@250 stop@250", Sounds());
    // The release after the playback: the hand's frame, nothing to go on.
    fake_platform::Advance(100);
    EndScrub(player);
    EXPECT_FALSE(player->seekPending);
    EXPECT_EQ(4u, fake_platform::Sounds().size());
}

TEST_P(PlayerTest, MovingByHandWithoutAPlaybackOnlyShows) {
    Load(10, 5);
    BeginScrub(player);
    EXPECT_TRUE(SeekTo(13, player, &host.table, host.edit()));
    EXPECT_FALSE(SeekTo(15, player, &host.table, host.edit()));  // not cached
    EndScrub(player);
    EXPECT_TRUE(SeekTo(10, player, &host.table, host.edit()));
    EXPECT_EQ("13@0 10@0", Pictures());
    EXPECT_EQ("", Sounds());
    EXPECT_FALSE(player->seekPending);
    // Each is harmless without a player.
    BeginScrub(nullptr);
    EndScrub(nullptr);
    EXPECT_FALSE(SeekTo(10, nullptr, &host.table, host.edit()));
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

std::vector<PlaybackTurn>* g_turns = nullptr;
void RecordTurn(const PlaybackTurn& turn) { g_turns->push_back(turn); }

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
                    "%d of %u dropped, message at %u handled at %u\n",
                    fps, c.sleep == Sleep::Timer ? "timer" : "Sleep(1) on 15.625 ms ticks", shortest, longest, p95,
                    worst, dropped, kFrames, message, handled.value_or(0));

        ASSERT_TRUE(handled.has_value());
        if (c.sleep == Sleep::Timer) {
            EXPECT_LE(worst, 1.0);
            EXPECT_EQ(0, dropped);
            EXPECT_EQ(message, *handled);  // at once, not on the next tick
        } else {
            // What the timer removes: judder of a tick, and drops at 60 fps.
            EXPECT_GT(worst, 10.0);
            if (fps > 50) {
                EXPECT_GT(dropped, 0);
            }
            EXPECT_GE(*handled, message);
            EXPECT_LE(*handled, message + 16);
        }
    }
}

}  // namespace
