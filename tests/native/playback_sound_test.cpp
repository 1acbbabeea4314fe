#include "playback/platform.h"
#include "playback/sound_output.h"
#include "playback/sound_stream.h"

#include "tests/native/support/fake_platform.h"
#include "tests/native/support/fake_sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A run of `frames` frames of `frameSamples` sample frames each, two
// channels: a tone on the left (`cycles` whole cycles per frame, so the
// run's two ends meet when `cycles` is whole; loud unless `amplitude` says
// otherwise) and, quietly, the sample's index in the run modulo 1000 on the
// right, so that every sample not ramped says where it came from.
struct ToneRun {
    std::vector<int16_t> samples;
    SoundRun run;
    ToneRun(uint32_t frames, uint32_t frameSamples, double cycles, uint32_t sampleRate = 1000, double amplitude = 20000) {
        const uint32_t length = frames * frameSamples;
        samples.resize(size_t{length} * 2);
        for (uint32_t i = 0; i < length; ++i) {
            const double phase = 2.0 * M_PI * cycles * i / frameSamples;
            samples[2 * i] = static_cast<int16_t>(std::lround(amplitude * std::cos(phase)));
            samples[2 * i + 1] = static_cast<int16_t>(i % 1000);
        }
        run.samples = samples.data();
        run.channels = 2;
        run.frameSamples = frameSamples;
        run.frames = frames;
        run.sampleRate = sampleRate;
    }
    int16_t Left(int64_t at) const { return samples[static_cast<size_t>(2 * at)]; }
    int16_t Index(int64_t at) const { return samples[static_cast<size_t>(2 * at + 1)]; }
};

FrameSpan All(const ToneRun& r) { return FrameSpan{0, static_cast<int32_t>(r.run.frames) - 1}; }

struct Produced {
    std::vector<int16_t> samples;
    std::vector<SoundSpan> spans;
};

// Blocks of `block` frames until the stream ends or `most` frames are made.
Produced Drain(SoundStream& stream, Repeat repeat, uint32_t block, size_t most) {
    Produced out;
    std::vector<int16_t> buffer(size_t{block} * 2);
    while (out.samples.size() / 2 < most) {
        SoundSpan span;
        const uint32_t n = ProduceStream(stream, repeat, buffer.data(), block, &span);
        if (n == 0) break;
        out.samples.insert(out.samples.end(), buffer.begin(), buffer.begin() + 2 * n);
        out.spans.push_back(span);
    }
    return out;
}

// Where the produced samples differ from the run's, read from `from` on and
// round the run at its end: "" when they are the same, outside `ramps`
// frames either side of each of the positions in `seams` and of the start.
std::string Differs(const Produced& p, const ToneRun& r, int64_t from, uint32_t ramps) {
    const int64_t length = r.run.Length();
    for (size_t j = 0; j < p.samples.size() / 2; ++j) {
        const int64_t at = (from + static_cast<int64_t>(j)) % length;
        const bool nearSeam = at < ramps || at >= length - ramps;
        const bool nearStart = static_cast<int64_t>(j) < ramps;
        if (nearSeam || nearStart) continue;
        if (p.samples[2 * j + 1] != r.Index(at)) return "sample " + std::to_string(j) + " came from elsewhere";
        if (p.samples[2 * j] != r.Left(at)) return "sample " + std::to_string(j) + " changed";
    }
    return "";
}

TEST(SoundStream, PlaysTheRunFromAFrameSampleForSample) {
    ToneRun r(5, 100, 2.0);
    for (uint32_t frame : {0u, 3u, 4u}) {
        SCOPED_TRACE("from frame " + std::to_string(frame));
        SoundStream stream;
        StartStream(stream, r.run, frame * 100, All(r), 1, 1.0, nullptr, 7);
        const Produced p = Drain(stream, Repeat::Off, 16, 10000);
        ASSERT_EQ((5 - frame) * 100 * 2, p.samples.size());
        EXPECT_EQ("", Differs(p, r, frame * 100, RampFrames(1000)));
        // It starts with the frame's first sample, at the device count given.
        ASSERT_FALSE(p.spans.empty());
        EXPECT_EQ(7, p.spans[0].startCount);
        EXPECT_EQ(frame * 100, p.spans[0].source);
        EXPECT_TRUE(p.spans[0].picture);
        EXPECT_TRUE(stream.ended);
    }
}

// Round the seam without a gap: every pass is exactly the run's length. Ends
// that meet are handed over unchanged; ends that do not are ramped, down
// before the seam and up after it, and nothing is inserted.
TEST(SoundStream, LoopsRoundTheSeamWithoutAGap) {
    struct Case {
        const char* what;
        double cycles;  // per frame: whole cycles meet at the seam
        bool ramped;
    };
    for (const Case& c : {Case{"ends that meet", 2.0, false}, Case{"ends that do not meet", 2.25, true}}) {
        SCOPED_TRACE(c.what);
        ToneRun r(3, 100, c.cycles);
        SoundStream stream;
        StartStream(stream, r.run, 0, All(r), 1, 1.0, nullptr, 0);
        const Produced p = Drain(stream, Repeat::Loop, 64, 3 * 300);
        ASSERT_EQ(900u * 2, p.samples.size());
        EXPECT_EQ("", Differs(p, r, 0, RampFrames(1000)));
        // A block never crosses the seam; each pass's spans begin at its start.
        int32_t pass = 0;
        int64_t device = 0;
        for (const SoundSpan& span : p.spans) {
            EXPECT_EQ(device, span.startCount);
            EXPECT_LE(span.source + span.frames, 300);
            if (span.pass != pass) {
                EXPECT_EQ(pass + 1, span.pass);
                EXPECT_EQ(0, span.source);
                pass = span.pass;
            }
            device += span.frames;
        }
        EXPECT_EQ(2, pass);
        // Near the seam: unchanged, or a ramp down to about nothing and up from it.
        const uint32_t ramp = RampFrames(1000);
        for (uint32_t j = 0; j < ramp; ++j) {
            const int64_t before = 300 - 1 - j;  // the last frames of the first pass
            const int64_t after = 300 + j;       // the first of the second
            if (!c.ramped) {
                EXPECT_EQ(r.Left(before), p.samples[2 * before]);
                EXPECT_EQ(r.Left(after % 300), p.samples[2 * after]);
            } else {
                EXPECT_LE(std::abs(p.samples[2 * before]), std::abs(r.Left(before)) * (j + 1) / ramp);
                EXPECT_LE(std::abs(p.samples[2 * after]), std::abs(r.Left(after % 300)) * (j + 1) / ramp);
            }
        }
        if (c.ramped) {
            EXPECT_EQ(0, p.samples[2 * 299]);
            EXPECT_EQ(0, p.samples[2 * 300]);
        }
    }
}

TEST(SoundStream, StartsFromSilenceWithARampAndEndsIntoSilenceWithOne) {
    ToneRun r(2, 100, 2.0);  // the tone starts and ends at its loudest
    SoundStream stream;
    StartStream(stream, r.run, 0, All(r), 1, 1.0, nullptr, 0);
    const Produced p = Drain(stream, Repeat::Off, 40, 1000);
    ASSERT_EQ(400u, p.samples.size());
    EXPECT_EQ(0, p.samples[0]);
    EXPECT_EQ(0, p.samples[2 * 199]);
    EXPECT_EQ(r.Left(100), p.samples[2 * 100]);  // the middle untouched
    // Quiet ends need no ramp: nothing changes.
    ToneRun quiet(2, 100, 2.0, 1000, 500);
    StartStream(stream, quiet.run, 0, All(quiet), 1, 1.0, nullptr, 0);
    const Produced q = Drain(stream, Repeat::Off, 40, 1000);
    for (size_t i = 0; i < q.samples.size(); ++i) ASSERT_EQ(quiet.samples[i], q.samples[i]) << "sample " << i;
}

TEST(SoundStream, AGrainIsOneFramesSoundRampedAtBothEnds) {
    ToneRun r(4, 100, 2.0);
    SoundStream stream;
    StartGrain(stream, r.run, 2, 1000, 5);
    const Produced p = Drain(stream, Repeat::Loop, 30, 1000);  // a grain plays once, whatever the loop
    ASSERT_EQ(200u, p.samples.size());
    EXPECT_EQ(200, p.spans.front().source);
    EXPECT_EQ(0, p.samples[0]);
    EXPECT_EQ(0, p.samples[2 * 99]);
    EXPECT_EQ(r.Left(250), p.samples[2 * 50]);
    EXPECT_EQ(r.Index(250), p.samples[2 * 50 + 1]);
    for (const SoundSpan& span : p.spans) EXPECT_FALSE(span.picture);
    // No more than the room given.
    StartGrain(stream, r.run, 1, 40, 0);
    EXPECT_EQ(80u, Drain(stream, Repeat::Off, 30, 1000).samples.size());
    // Nothing for a frame past the run.
    StartGrain(stream, r.run, 4, 1000, 0);
    EXPECT_TRUE(Drain(stream, Repeat::Off, 30, 1000).samples.empty());
}

TEST(SoundStream, ATailRampsDownFromWhereTheSoundWasCut) {
    ToneRun r(2, 100, 2.0);
    std::vector<int16_t> out(2 * 10);
    ASSERT_EQ(3u, ProduceTail(r.run, 100, 1, 3, out.data()));
    EXPECT_EQ(r.Left(100) * 2 / 3, out[0]);
    EXPECT_EQ(r.Index(101) * 1 / 3, out[3]);
    EXPECT_EQ(0, out[4]);
    EXPECT_EQ(2u, ProduceTail(r.run, 198, 1, 3, out.data()));  // the run ends first
    EXPECT_EQ(0u, ProduceTail(r.run, 200, 1, 3, out.data()));
    EXPECT_EQ(0u, ProduceTail(r.run, -1, 1, 3, out.data()));
}

// Backward, each frame's samples play last first, down the run.
TEST(SoundStream, BackwardPlaysEachFramesSamplesLastFirst) {
    ToneRun r(4, 100, 2.0, 1000, 500);  // quiet: nothing is ramped
    SoundStream stream;
    ASSERT_TRUE(StartStream(stream, r.run, 299, All(r), -1, 1.0, nullptr, 0));  // frame 2's last sample
    const Produced p = Drain(stream, Repeat::Off, 32, 10000);
    ASSERT_EQ(300u * 2, p.samples.size());  // frames 2, 1 and 0
    for (size_t j = 0; j < 300; ++j) ASSERT_EQ(r.Index(299 - static_cast<int64_t>(j)), p.samples[2 * j + 1]) << j;
    for (const SoundSpan& span : p.spans) EXPECT_EQ(-1, span.direction);
    EXPECT_EQ(299 - 32, p.spans[1].source);
    EXPECT_EQ(299 - 40, p.spans[0].SourceAfter(40));
}

// A bounce turns at the range's ends, showing each end frame once: frames 1
// to 3 forward, then 2 and 1 backward, then 2 forward again.
TEST(SoundStream, ABounceTurnsAtTheRangesEndsPlayingEachEndFrameOnce) {
    ToneRun r(5, 100, 2.0, 1000, 500);
    SoundStream stream;
    ASSERT_TRUE(StartStream(stream, r.run, 100, FrameSpan{1, 3}, 1, 1.0, nullptr, 0));
    const Produced p = Drain(stream, Repeat::Bounce, 32, 600);
    ASSERT_GE(p.samples.size(), 600u * 2);
    std::vector<int64_t> want;
    for (int64_t i = 100; i < 400; ++i) want.push_back(i);  // 1, 2, 3 forward
    for (int64_t i = 299; i >= 100; --i) want.push_back(i);  // 2, 1 backward
    for (int64_t i = 200; i < 300; ++i) want.push_back(i);  // 2 forward
    for (size_t j = 0; j < 600; ++j) ASSERT_EQ(r.Index(want[j]), p.samples[2 * j + 1]) << j;
    // Each turn begins a traversal of its own, the other way.
    int32_t passes = 0, direction = 1;
    for (const SoundSpan& span : p.spans)
        if (span.pass != passes) {
            passes = span.pass;
            EXPECT_EQ(-direction, span.direction);
            direction = span.direction;
        }
    EXPECT_EQ(2, passes);
}

// Through the time-stretch, either way: half speed hands over twice the
// frames it plays of the run, double speed half; the spans say where in the
// run each block began, at its speed and direction.
TEST(SoundStream, HalfAndDoubleSpeedStretchTheRunEitherWay) {
    ToneRun r(10, 441, 1.0, 44100, 8000);  // 441 samples a frame at 100 frames a second
    TimeStretch stretch;
    ASSERT_TRUE(OpenTimeStretch(stretch, 2, 44100));
    for (const double speed : {0.5, 2.0})
        for (const int32_t direction : {1, -1}) {
            SCOPED_TRACE(std::to_string(speed) + (direction > 0 ? " forward" : " backward"));
            SoundStream stream;
            const int64_t from = direction > 0 ? 0 : r.run.Length() - 1;
            ASSERT_TRUE(StartStream(stream, r.run, from, All(r), direction, speed, &stretch, 0));
            const Produced p = Drain(stream, Repeat::Off, 882, 100000);
            const double frames = static_cast<double>(p.samples.size()) / 2;
            EXPECT_NEAR(static_cast<double>(r.run.Length()) / speed, frames, 2.0 / speed + 1);
            ASSERT_FALSE(p.spans.empty());
            EXPECT_EQ(from, p.spans.front().source);
            for (const SoundSpan& span : p.spans) {
                EXPECT_EQ(direction, span.direction);
                EXPECT_DOUBLE_EQ(speed, span.speed);
            }
            const SoundSpan& last = p.spans.back();
            const int64_t reached = last.SourceAfter(last.frames);
            EXPECT_NEAR(static_cast<double>(direction > 0 ? r.run.Length() : -1), static_cast<double>(reached), 3.0);
        }
    // A speed without an open stretch plays nothing.
    CloseTimeStretch(stretch);
    SoundStream stream;
    EXPECT_FALSE(StartStream(stream, r.run, 0, All(r), 1, 2.0, &stretch, 0));
    EXPECT_FALSE(StartStream(stream, r.run, 0, All(r), 1, 2.0, nullptr, 0));
}

// The device's count back to the run: inside a span the picture follows, the
// sample played; in a ramp down or a grain, the start of what follows it;
// past everything, where the last span ended.
TEST(SpanHistory, TheDevicesCountBackToTheRun) {
    SpanHistory h;
    ClearSpans(h);
    SoundPlace place;
    EXPECT_FALSE(SourceAt(h, 0, &place));
    SoundSpan tail;
    tail.startCount = 0;
    tail.frames = 3;
    tail.source = 900;
    tail.tail = true;
    AddSpan(h, tail);
    EXPECT_FALSE(SourceAt(h, 0, &place));
    SoundSpan a;
    a.startCount = 3;
    a.frames = 20;
    a.source = 250;
    a.pass = 0;
    a.picture = true;
    AddSpan(h, a);
    SoundSpan b = a;
    b.startCount = 23;
    b.frames = 50;
    b.source = 0;
    b.pass = 1;
    AddSpan(h, b);
    struct Case {
        int64_t played, source;
        int32_t pass;
    };
    for (const Case& c : {Case{0, 250, 0}, Case{2, 250, 0}, Case{3, 250, 0}, Case{22, 269, 0}, Case{23, 0, 1},
                          Case{72, 49, 1}, Case{73, 50, 1}, Case{500, 50, 1}}) {
        SCOPED_TRACE("played " + std::to_string(c.played));
        ASSERT_TRUE(SourceAt(h, c.played, &place));
        EXPECT_EQ(c.source, place.source);
        EXPECT_EQ(c.pass, place.pass);
    }
    EXPECT_EQ(&h.spans[0], SoundingAt(h, 1));
    EXPECT_EQ(nullptr, SoundingAt(h, 73));
    EXPECT_EQ(73, SpansEnd(h));
    // What has been played goes, but the last span stays to say where it ended.
    DropPlayedSpans(h, 500);
    EXPECT_EQ(1, h.count);
    ASSERT_TRUE(SourceAt(h, 500, &place));
    EXPECT_EQ(50, place.source);
    // A full history forgets its oldest.
    for (int i = 0; i < kSpanHistory + 5; ++i) {
        SoundSpan s = a;
        s.startCount = 100 + i;
        s.frames = 1;
        AddSpan(h, s);
    }
    EXPECT_EQ(kSpanHistory, h.count);
    EXPECT_EQ(105, h.spans[h.first].startCount);
}

TEST(SoundFormat, RampsAndJoins) {
    EXPECT_EQ(132u, RampFrames(44100));
    EXPECT_EQ(144u, RampFrames(48000));
    EXPECT_EQ(1u, RampFrames(100));
    const int16_t a[2] = {1000, -1000};
    const int16_t b[2] = {2024, -1000};
    const int16_t c[2] = {2025, -1000};
    EXPECT_TRUE(Joins(a, b, 2));
    EXPECT_FALSE(Joins(a, c, 2));
    EXPECT_FALSE(Joins(c, a, 2));
}

// --- The device, through the output ----------------------------------------------

class SoundOutputTest : public ::testing::Test {
protected:
    ToneRun r{20, 100, 2.0, 1000, 500};  // quiet: nothing but cuts and grains is ramped
    SoundOutput sound;
    void SetUp() override {
        fake_platform::Reset();
        fake_sound::Reset();
        fake_sound::SetHabits(fake_sound::Realistic());
    }
    void TearDown() override {
        CloseSound(sound);
        EXPECT_FALSE(fake_sound::IsOpen());
        EXPECT_EQ("", fake_sound::Faults());
    }
    // The right channel of every block handed over from block `first` on.
    std::vector<int16_t> Indexes(size_t first) const {
        std::vector<int16_t> out;
        const auto samples = fake_sound::SamplesSince(first);
        for (size_t i = 1; i < samples.size(); i += 2) out.push_back(samples[i]);
        return out;
    }
    // Where the spans the output keeps say the device's frames came from.
    std::vector<int64_t> Sources() const {
        std::vector<int64_t> out;
        for (int32_t i = 0; i < sound.spans.count; ++i) out.push_back(sound.spans.spans[(sound.spans.first + i) % kSpanHistory].source);
        return out;
    }
};

// The frame's first sample is with the device when the call returns; a cut
// ramps down what played (a few ms) before it, and the ring is full.
TEST_F(SoundOutputTest, AStartHandsTheFramesFirstSampleOverAtOnce) {
    fake_sound::SetHabits({});  // exact places: a device that counts every frame at once
    ASSERT_TRUE(StartSound(sound, r.run, 500, All(r), 1, 1.0, Repeat::Off));
    const size_t ring = static_cast<size_t>(kSoundBlocks);
    ASSERT_EQ(ring, fake_sound::Blocks().size());
    EXPECT_EQ(500, Indexes(0).front());
    EXPECT_EQ(20u, fake_sound::Blocks()[0].samples.size() / 2);  // 20 ms at 1000 Hz
    fake_platform::Advance(55);
    EXPECT_EQ(55u, fake_sound::PlayedNow());
    // A seek 55 ms in: the ramp down from sample 555, then sample 1200 on.
    ASSERT_TRUE(StartSound(sound, r.run, 1200, All(r), 1, 1.0, Repeat::Off));
    const std::vector<int64_t> sources = Sources();
    ASSERT_GE(sources.size(), 2u);
    EXPECT_EQ(555, sources[0]);
    EXPECT_EQ(1200, sources[1]);
    const std::vector<int16_t> after = Indexes(ring);
    ASSERT_EQ(3u + 15u * 20u, after.size());
    EXPECT_EQ(200, after[3]);  // 1200 modulo 1000
    const auto& events = fake_sound::Events();
    EXPECT_EQ(fake_sound::Event::Reset, events[events.size() - ring - 1].kind);
}

// On a device with every habit (its count starts late, moves in steps of
// 10 ms, steps back, stands still once): the place is what it has played,
// within a step.
TEST_F(SoundOutputTest, FeedingKeepsTheRingFullAndThePlaceFollowsTheCount) {
    ASSERT_TRUE(StartSound(sound, r.run, 0, All(r), 1, 1.0, Repeat::Off));
    SoundPlace place;
    const double step = fake_sound::CurrentHabits().stepMs;  // 1000 Hz: a frame a millisecond
    for (uint32_t t = 0; t < 1900; t += 7) {
        ASSERT_TRUE(FeedSound(sound, Repeat::Off));
        ASSERT_EQ(SoundClock::Playing, SoundPlaceNow(sound, ClockNow(), &place)) << "at " << t;
        EXPECT_NEAR(static_cast<double>(fake_sound::PlayedNow()), static_cast<double>(place.source), step) << "at " << t;
        EXPECT_FALSE(place.over);
        fake_platform::Advance(7);
    }
    // Every sample once, in order.
    const std::vector<int16_t> all = Indexes(0);
    ASSERT_EQ(2000u, all.size());
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(static_cast<int16_t>(i % 1000), all[i]);
    fake_platform::Advance(400);
    ASSERT_EQ(SoundClock::Playing, SoundPlaceNow(sound, ClockNow(), &place));
    EXPECT_TRUE(place.over);
    EXPECT_EQ(2000, place.source);
}

TEST_F(SoundOutputTest, AGrainReplacesTheOneBeforeAndThenFallsSilent) {
    fake_sound::SetHabits({});  // exact places: a device that counts every frame at once
    ASSERT_TRUE(PlayGrain(sound, r.run, 3));
    EXPECT_EQ(300, Sources().front());
    EXPECT_EQ(100u, Indexes(0).size());
    fake_platform::Advance(30);
    const size_t before = fake_sound::Blocks().size();
    ASSERT_TRUE(PlayGrain(sound, r.run, 7));
    EXPECT_EQ(330, Sources()[0]);  // the first grain ramped down from where it was
    EXPECT_EQ(700, Sources()[1]);
    const std::vector<int16_t> after = Indexes(before);
    ASSERT_EQ(103u, after.size());
    EXPECT_EQ(750, after[3 + 50]);
    SoundPlace place;
    EXPECT_EQ(SoundClock::Unknown, SoundPlaceNow(sound, ClockNow(), &place));  // a grain is no clock
    fake_platform::Advance(500);
    EXPECT_EQ(103u, fake_sound::PlayedNow());  // played once, then nothing
}
TEST_F(SoundOutputTest, ADeviceThatStallsOrGoesAwayIsClosed) {
    fake_sound::SetHabits({});  // a stall of its own, and nothing else
    // Stalled with sound queued: failed after the stall time, not before.
    ASSERT_TRUE(StartSound(sound, r.run, 0, All(r), 1, 1.0, Repeat::Off));
    SoundPlace place;
    fake_platform::Advance(100);
    fake_sound::Stall(true);
    ASSERT_EQ(SoundClock::Playing, SoundPlaceNow(sound, ClockNow(), &place));
    fake_platform::Advance(kSoundStallMs - 1);
    ASSERT_EQ(SoundClock::Playing, SoundPlaceNow(sound, ClockNow(), &place));
    EXPECT_EQ(100 + 20, place.source);  // gone on by the clock for a block, no further
    // Then it is reset and fed again from where it was heard, once...
    const size_t blocks = fake_sound::Blocks().size();
    fake_platform::Advance(1);
    ASSERT_EQ(SoundClock::Playing, SoundPlaceNow(sound, ClockNow(), &place));
    EXPECT_EQ(fake_sound::Event::Reset, fake_sound::Events()[fake_sound::Events().size() - kSoundBlocks - 1].kind);
    ASSERT_EQ(blocks + kSoundBlocks, fake_sound::Blocks().size());
    EXPECT_EQ(120, Indexes(blocks).front());
    EXPECT_EQ(120, place.source);
    // ...and, still stalled, closed.
    fake_platform::Advance(kSoundStallMs);
    EXPECT_EQ(SoundClock::Failed, SoundPlaceNow(sound, ClockNow(), &place));
    EXPECT_FALSE(fake_sound::IsOpen());
    fake_sound::Stall(false);

    // A device that stalls, then goes on, plays on from where it stood.
    ASSERT_TRUE(StartSound(sound, r.run, 0, All(r), 1, 1.0, Repeat::Off));
    fake_platform::Advance(100);
    fake_sound::Stall(true);
    ASSERT_EQ(SoundClock::Playing, SoundPlaceNow(sound, ClockNow(), &place));
    fake_platform::Advance(kSoundStallMs);
    ASSERT_EQ(SoundClock::Playing, SoundPlaceNow(sound, ClockNow(), &place));
    fake_sound::Stall(false);
    for (int t = 0; t < 1000; t += 5) {
        ASSERT_TRUE(FeedSound(sound, Repeat::Off));
        ASSERT_EQ(SoundClock::Playing, SoundPlaceNow(sound, ClockNow(), &place)) << t;
        fake_platform::Advance(5);
    }
    EXPECT_TRUE(fake_sound::IsOpen());
    EXPECT_NEAR(120 + 1000, static_cast<double>(place.source), 10);

    // A device that ran dry has not stalled: its count stands because it has nothing.
    ASSERT_TRUE(PlayGrain(sound, r.run, 0));
    fake_platform::Advance(kSoundStallMs * 3);
    EXPECT_EQ(SoundClock::Unknown, SoundPlaceNow(sound, ClockNow(), &place));
    EXPECT_TRUE(fake_sound::IsOpen());

    // Gone: the count fails, and the device is closed.
    ASSERT_TRUE(StartSound(sound, r.run, 0, All(r), 1, 1.0, Repeat::Off));
    fake_sound::Lose();
    EXPECT_EQ(SoundClock::Failed, SoundPlaceNow(sound, ClockNow(), &place));
    EXPECT_FALSE(fake_sound::IsOpen());
    EXPECT_FALSE(StartSound(sound, r.run, 0, All(r), 1, 1.0, Repeat::Off));
}

TEST_F(SoundOutputTest, NoDeviceOrARefusedFormatPlaysNothing) {
    fake_sound::RefuseOpen(true);
    EXPECT_FALSE(StartSound(sound, r.run, 0, All(r), 1, 1.0, Repeat::Off));
    EXPECT_FALSE(PlayGrain(sound, r.run, 0));
    EXPECT_FALSE(PlayGrain(sound, r.run, 1));
    // A refused format is asked for once, not again with every grain or seek...
    EXPECT_EQ(1, fake_sound::OpenTries());
    // ...until the format changes.
    ToneRun other(4, 147, 2.0, 44100);
    EXPECT_FALSE(StartSound(sound, other.run, 0, All(other), 1, 1.0, Repeat::Off));
    EXPECT_EQ(2, fake_sound::OpenTries());
    fake_sound::RefuseOpen(false);
    EXPECT_TRUE(StartSound(sound, r.run, 0, All(r), 1, 1.0, Repeat::Off));
    CloseSound(sound);
    const size_t blocks = fake_sound::Blocks().size();
    g_soundDevice = nullptr;
    EXPECT_FALSE(StartSound(sound, r.run, 0, All(r), 1, 1.0, Repeat::Off));
    SilenceSound(sound, &r.run);  // harmless
    EXPECT_EQ(blocks, fake_sound::Blocks().size());
}

// A new format closes the device and opens one for it; the same keeps it.
TEST_F(SoundOutputTest, TheDeviceIsKeptWhileItsFormatLasts) {
    ASSERT_TRUE(StartSound(sound, r.run, 0, All(r), 1, 1.0, Repeat::Off));
    ASSERT_TRUE(PlayGrain(sound, r.run, 2));
    EXPECT_EQ(1, fake_sound::Opens());
    ToneRun other(4, 147, 2.0, 44100);
    ASSERT_TRUE(StartSound(sound, other.run, 0, All(other), 1, 1.0, Repeat::Loop));
    EXPECT_EQ(2, fake_sound::Opens());
    EXPECT_EQ(44100u, fake_sound::SampleRate());
}

}  // namespace

namespace {

// The frames handed over since the last reset, and the right channel of each.
std::vector<int16_t> IndexesSinceLastReset() {
    size_t block = 0, since = 0;
    for (const auto& e : fake_sound::Events()) {
        if (e.kind == fake_sound::Event::Queue) ++block;
        if (e.kind == fake_sound::Event::Reset) since = block;
    }
    const auto samples = fake_sound::SamplesSince(since);
    std::vector<int16_t> out;
    for (size_t i = 1; i < samples.size(); i += 2) out.push_back(samples[i]);
    return out;
}

// A cut right after a cut, while the device is still starting up (its count
// stands for 60 ms after a reset's first block): what it then holds is no
// more than a ramp down of what was heard and the last sound asked for.
TEST_F(SoundOutputTest, ACutRightAfterACutSilencesEverythingQueuedBefore) {
    enum class Then { Stop, Seek, Grain };
    struct Case {
        const char* what;
        Then then;
    };
    const uint32_t ramp = RampFrames(r.run.sampleRate);
    for (const Case& c : {Case{"a stop", Then::Stop}, Case{"a seek", Then::Seek}, Case{"a grain", Then::Grain}}) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(StartSound(sound, r.run, 0, All(r), 1, 1.0, Repeat::Off));
        for (int t = 0; t < 300; t += 5) {
            FeedSound(sound, Repeat::Off);
            fake_platform::Advance(5);
        }
        ASSERT_GT(fake_sound::PlayedNow(), 100u);
        ASSERT_TRUE(StartSound(sound, r.run, 1200, All(r), 1, 1.0, Repeat::Off));  // a press
        fake_platform::Advance(10);
        if (c.then == Then::Grain) { ASSERT_TRUE(PlayGrain(sound, r.run, 3)); }
        fake_platform::Advance(10);
        if (c.then == Then::Stop) SilenceSound(sound, &r.run);
        if (c.then == Then::Seek) { ASSERT_TRUE(StartSound(sound, r.run, 500, All(r), 1, 1.0, Repeat::Off)); }
        if (c.then == Then::Grain) { ASSERT_TRUE(PlayGrain(sound, r.run, 7)); }
        // Nothing of the press's sound but a ramp down, then the last sound asked for.
        uint32_t tails = 0;
        for (int32_t i = 0; i < sound.spans.count; ++i) {
            const SoundSpan& span = sound.spans.spans[(sound.spans.first + i) % kSpanHistory];
            if (span.tail) {
                tails += span.frames;
                continue;
            }
            ASSERT_NE(Then::Stop, c.then);
            if (c.then == Then::Seek) {
                EXPECT_GE(span.source, 500);
                EXPECT_LT(span.source, 1200);
            } else {
                EXPECT_GE(span.source, 700);  // frame 7's sound
                EXPECT_LT(span.source, 800);
            }
        }
        EXPECT_LE(tails, ramp);
        EXPECT_LE(IndexesSinceLastReset().size(), c.then == Then::Seek ? 20u * kSoundBlocks : ramp + 100u);
        // What the device plays from now on: that, and nothing more.
        const uint64_t before = fake_sound::PlayedNow();
        for (int t = 0; t < 1000; t += 5) {
            if (c.then == Then::Seek) FeedSound(sound, Repeat::Off);
            fake_platform::Advance(5);
        }
        if (c.then == Then::Stop) { EXPECT_LE(fake_sound::PlayedNow() - before, ramp); }
        if (c.then == Then::Grain) { EXPECT_LE(fake_sound::PlayedNow(), ramp + 100u); }
        CloseSound(sound);
    }
}

// A cut inside the ramp down of the cut before it goes on down from the
// level that ramp had got to: no step up to full level.
TEST_F(SoundOutputTest, ACutInsideARampDownGoesOnFromItsLevel) {
    fake_sound::SetHabits({});  // the ramp is 132 frames: the count must land inside it
    ToneRun loud(20, 1470, 0.0, 44100, 20000);  // a steady level: cos(0)
    ASSERT_TRUE(StartSound(sound, loud.run, 0, All(loud), 1, 1.0, Repeat::Off));
    fake_platform::Advance(100);
    ASSERT_TRUE(StartSound(sound, loud.run, 0, All(loud), 1, 1.0, Repeat::Off));  // a ramp down, then the run
    const uint32_t ramp = RampFrames(44100);
    ASSERT_EQ(ramp, fake_sound::Blocks()[fake_sound::Blocks().size() - kSoundBlocks].samples.size() / 2);
    fake_platform::Advance(1);  // 44 frames into the ramp down
    ASSERT_TRUE(StartSound(sound, loud.run, 0, All(loud), 1, 1.0, Repeat::Off));
    const auto samples = fake_sound::SamplesSince(fake_sound::Blocks().size() - kSoundBlocks);
    ASSERT_FALSE(samples.empty());
    EXPECT_LE(std::abs(samples[0]), 20000 * (ramp - 44) / ramp + 1);
    EXPECT_GT(std::abs(samples[0]), 20000 * (ramp - 48) / ramp / 2);  // a ramp, not a drop to silence
}

// Below about three frames a second a frame's sound is longer than the
// ring: a grain in place of one still playing is handed over whole, its end
// ramped down to silence, with nothing left behind for a feed that never comes.
TEST_F(SoundOutputTest, ALongGrainInPlaceOfAnotherEndsRampedDown) {
    ToneRun slow(4, 2000, 2.0, 1000, 20000);  // half a frame a second
    ASSERT_TRUE(PlayGrain(sound, slow.run, 1));
    fake_platform::Advance(100);
    ASSERT_TRUE(PlayGrain(sound, slow.run, 2));
    const std::vector<int16_t> left = [] {
        std::vector<int16_t> out;
        const auto all = fake_sound::SamplesSince(0);
        for (size_t i = 0; i < all.size(); i += 2) out.push_back(all[i]);
        return out;
    }();
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(0, left.back());
    fake_platform::Advance(5000);
    SoundPlace place;
    EXPECT_EQ(SoundClock::Unknown, SoundPlaceNow(sound, ClockNow(), &place));
    EXPECT_EQ(fake_sound::Blocks().back().device + fake_sound::Blocks().back().samples.size() / 2,
              fake_sound::PlayedNow());  // all of it played
}

// A device's start-up is no stall, however long (up to a second), and a
// device that has played all it was given is not stalled either.
TEST_F(SoundOutputTest, AStartUpOrAPlayedOutDeviceIsNoStall) {
    for (const uint32_t startMs : {250u, 600u}) {
        SCOPED_TRACE("a start-up of " + std::to_string(startMs) + " ms");
        fake_sound::Habits h = fake_sound::Realistic();
        h.startMs = startMs;
        fake_sound::SetHabits(h);
        ASSERT_TRUE(StartSound(sound, r.run, 1800, All(r), 1, 1.0, Repeat::Off));
        SoundPlace place;
        for (uint32_t t = 0; t < startMs + 2000; t += 5) {
            ASSERT_TRUE(FeedSound(sound, Repeat::Off));
            ASSERT_EQ(SoundClock::Playing, SoundPlaceNow(sound, ClockNow(), &place)) << "at " << t;
            fake_platform::Advance(5);
        }
        EXPECT_TRUE(place.over);
        EXPECT_TRUE(fake_sound::IsOpen());
        CloseSound(sound);
    }
}

}  // namespace
