// The run's sound where frames carry different counts of samples: each frame
// keeps its own, the run plays them all at the project's rate, and a frame's
// time follows its own first sample.
#include "cache/loader.h"
#include "cache/loader_thread_posix.h"
#include "cache/page_memory_posix.h"
#include "cache/preview_cache.h"
#include "host_api/plugin_window.h"
#include "playback/sound_stream.h"
#include "playback/time_stretch.h"
#include "playback/transport.h"
#include "playback/wave_format.h"
#include "tests/native/support/fake_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t kAll = 0xFFFFFFFFu;

// The largest step between two samples of one channel, following each other.
int32_t LargestStep(const std::vector<int16_t>& samples, int32_t channels) {
    int32_t largest = 0;
    for (size_t i = static_cast<size_t>(channels); i < samples.size(); ++i)
        largest = std::max(largest, std::abs(int32_t{samples[i]} - samples[i - static_cast<size_t>(channels)]));
    return largest;
}

class UnevenFrames : public ::testing::Test {
protected:
    FakeHost host;
    PreviewCache cache;

    void SetUp() override {
        cache.memoryLimit = 4u << 20;
        cache.qualityScale = 1.0;
        host.project.videoRate = 30000;
        host.project.videoScale = 1001;
        host.project.sampleRate = 44100;
        TakePostedMessages();
    }
    void TearDown() override {
        StopLoading(cache);
        TakePostedMessages();
        RestorePageMemoryDefaults();
    }
    void Load() {
        ASSERT_TRUE(StartLoading(cache, &host.table, host.edit(), ReadRunFigures(&host.table, host.edit()), 0, kAll));
        WaitForPostedMessage(WM_LOAD_DONE);
        StopLoading(cache);
        TakePostedMessages();
    }
};

TEST_F(UnevenFrames, EveryFrameKeepsItsOwnSamplesAndTheRunPlaysAt44100) {
    // 44100 Hz at 29.97 fps: 1471.47 samples a frame, frame 0 the long or the short one.
    const struct {
        const char* what;
        int64_t offset;
        int frame0;
    } cases[] = {{"frame 0 short", 0, 1471}, {"frame 0 long", 16000, 1472}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.project.sampleOffset = c.offset;
        ASSERT_EQ(host.SamplesOf(0), c.frame0);
        Load();
        SoundRun run;
        ASSERT_TRUE(SoundRunOf(cache, &run));
        ASSERT_EQ(run.frames, 100u);
        EXPECT_EQ(run.sampleRate, 44100u) << "the project's rate, not frame 0's count times the frame rate";
        // None added, none lost: the run is the host's sound, sample for sample.
        const int64_t first = host.FirstSampleOf(0);
        ASSERT_EQ(run.Length(), host.FirstSampleOf(100) - first);
        int64_t wrong = 0;
        for (int64_t i = 0; i < run.Length(); ++i)
            for (int32_t ch = 0; ch < run.channels; ++ch) wrong += run.At(i)[ch] != host.ToneAt(first + i, ch);
        EXPECT_EQ(wrong, 0);
        for (uint32_t k = 0; k < run.frames; ++k) EXPECT_EQ(run.FrameStart(k), host.FirstSampleOf(int(k)) - first);

        // Played through, a steady tone has no click anywhere: its largest
        // step is the tone's own (125 Hz at full scale: about 570).
        SoundStream stream;
        ASSERT_TRUE(StartStream(stream, run, 0, FrameSpan{0, 99}, 1, 1.0, nullptr, 0));
        std::vector<int16_t> heard;
        std::vector<int16_t> block(size_t{882} * 2);
        SoundSpan span;
        while (const uint32_t n = ProduceStream(stream, Repeat::Off, block.data(), 882, &span))
            heard.insert(heard.end(), block.begin(), block.begin() + 2 * n);
        EXPECT_EQ(static_cast<int64_t>(heard.size() / 2), run.Length());
        // Between the ramps from and to silence at the ends (a sample lost
        // there steps by twice that, one of silence by up to 32000).
        const size_t ramp = size_t{RampFrames(44100)} * 2;
        ASSERT_GT(heard.size(), 4 * ramp);
        EXPECT_LT(LargestStep(std::vector<int16_t>(heard.begin() + ramp, heard.end() - ramp), 2), 600);
    }
}

TEST(RunSampleRate, TheProjectsRateFromItsFramesCounts) {
    const struct {
        int64_t samples;
        uint32_t frames;
        double frameRate;
        uint32_t rate;
    } cases[] = {
        {1472, 1, 30000.0 / 1001, 44100},       // one long frame loaded
        {1471, 1, 30000.0 / 1001, 44100},       // one short one
        {2943, 2, 30000.0 / 1001, 44100},
        {1840, 1, 24000.0 / 1001, 44100},
        {1602, 1, 30000.0 / 1001, 48000},
        {1470 * 7, 7, 30.0, 44100},             // whole counts: as before
        {1471 * 7, 7, 30.0, 44130},             // not a standard rate: kept
        {100 * 3, 3, 10.0, 1000},
        {0, 3, 30.0, 0},
        {1470, 0, 30.0, 0},
        {1470, 1, 0.0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunSampleRate(c.samples, c.frames, c.frameRate), c.rate) << c.samples << " over " << c.frames;
}

TEST(UnevenRun, TheFrameFollowsItsOwnFirstSampleForTenMinutes) {
    // 29.97 fps for ten minutes, each frame's sound from the first sample at
    // or after its time: the frame heard at any sample is the one whose
    // picture is due then (counted as 1472 samples each, it drifts 7 frames).
    constexpr uint32_t kFrames = 17982;
    std::vector<uint32_t> starts(kFrames + 1);
    for (uint32_t k = 0; k <= kFrames; ++k) starts[k] = static_cast<uint32_t>((uint64_t{k} * 44100 * 1001 + 29999) / 30000);
    SoundRun run;
    run.channels = 1;
    run.frameSamples = 1472;
    run.frames = kFrames;
    run.starts = starts.data();
    run.sampleRate = RunSampleRate(run.Length(), kFrames, 30000.0 / 1001);
    ASSERT_EQ(run.sampleRate, 44100u);
    int32_t worst = 0;
    for (int64_t sample = 0; sample < run.Length(); sample += 97) {
        const auto due = static_cast<int32_t>(sample * 30000 / (int64_t{44100} * 1001));
        worst = std::max(worst, std::abs(static_cast<int32_t>(run.FrameOf(sample)) - due));
    }
    EXPECT_EQ(worst, 0);
    for (uint32_t k = 0; k < kFrames; k += 1001) {
        EXPECT_EQ(run.FrameOf(run.FrameStart(k)), k);
        EXPECT_EQ(run.FrameOf(run.FrameStart(k + 1) - 1), k);
    }
}

// A mono run of `frames` frames of `frameSamples` samples at `rate`: a tone
// of `hz` at `amplitude`, or, with hz 0, each frame a level of its own
// (100 x (frame + 1), steps small enough to join), which tells frames apart.
struct MonoRun {
    std::vector<int16_t> samples;
    SoundRun run;
    MonoRun(uint32_t frames, uint32_t frameSamples, double hz, uint32_t rate = 44100, double amplitude = 20000,
            double phase = 0) {
        samples.resize(size_t{frames} * frameSamples);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = hz > 0 ? static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * hz * i / rate + phase)))
                                : static_cast<int16_t>(100 * (i / frameSamples + 1));
        run.samples = samples.data();
        run.channels = 1;
        run.frameSamples = frameSamples;
        run.frames = frames;
        run.sampleRate = rate;
    }
};

struct Heard {
    std::vector<int16_t> samples;
    std::vector<SoundSpan> spans;
};

// Blocks of `block` frames until the stream ends or `most` frames are made;
// `between` runs before each block.
template <typename Between>
Heard Play(SoundStream& stream, Repeat repeat, uint32_t block, size_t most, Between between) {
    Heard heard;
    std::vector<int16_t> buffer(block * size_t{static_cast<uint32_t>(stream.run.channels)});
    while (heard.samples.size() < most * static_cast<size_t>(stream.run.channels)) {
        between(heard);
        SoundSpan span;
        const uint32_t n = ProduceStream(stream, repeat, buffer.data(), block, &span);
        if (n == 0) break;
        heard.samples.insert(heard.samples.end(), buffer.begin(), buffer.begin() + n * stream.run.channels);
        heard.spans.push_back(span);
    }
    return heard;
}
Heard Play(SoundStream& stream, Repeat repeat, uint32_t block, size_t most) {
    return Play(stream, repeat, block, most, [](const Heard&) {});
}

// The level of a tone of `hz` at each sample: its amplitude from the sample
// and its slope, exact for a steady sine; the longest stretch (in samples)
// below half of `amplitude`, from `from` on.
size_t LongestBelowHalf(const std::vector<int16_t>& s, double hz, uint32_t rate, double amplitude, size_t from) {
    const double w = 2.0 * M_PI * hz / rate;
    size_t longest = 0, run = 0;
    for (size_t i = std::max<size_t>(from, 1); i + 1 < s.size(); ++i) {
        const double slope = (static_cast<double>(s[i + 1]) - s[i - 1]) / (2.0 * std::sin(w));
        const double level = std::sqrt(static_cast<double>(s[i]) * s[i] + slope * slope);
        run = level < amplitude / 2 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

TEST(PassPlan, MarksSetDuringARepeatingPlaybackAreHeardAtTheNextPass) {
    MonoRun r(10, 1470, 0);
    for (const Repeat repeat : {Repeat::Loop, Repeat::Bounce}) {
        SCOPED_TRACE(repeat == Repeat::Loop ? "loop" : "bounce");
        PassPlan plan{FrameSpan{0, 9}, repeat};
        SoundStream stream;
        ASSERT_TRUE(StartStream(stream, r.run, 0, plan.range, 1, 1.0, nullptr, 0));
        stream.plan = &plan;
        // Marks at frames 4 and 5 set a little into the first pass.
        const Heard heard = Play(stream, Repeat::Off, 1000, 40000, [&](const Heard& h) {
            if (h.spans.size() == 3) plan.range = FrameSpan{4, 5};
        });
        // A bounce comes back into the range through the frames between;
        // from the pass after, both ways, only the marked frames are heard.
        bool later = false;
        for (const SoundSpan& span : heard.spans) {
            if (span.pass < (repeat == Repeat::Loop ? 1 : 2)) continue;
            later = true;
            for (uint32_t j = 0; j < span.frames; ++j) {
                const uint32_t frame = r.run.FrameOf(span.SourceAfter(j));
                ASSERT_TRUE(frame == 4 || frame == 5) << "pass " << span.pass << " plays frame " << frame;
            }
        }
        EXPECT_TRUE(later);
    }
}

TEST(BounceTurns, ATwoFrameRangeAlternatesItsFrames) {
    // Each frame once at every turn: A B A B, never A B B A.
    MonoRun r(10, 1470, 0);
    SoundStream stream;
    ASSERT_TRUE(StartStream(stream, r.run, r.run.FrameStart(3), FrameSpan{3, 4}, 1, 1.0, nullptr, 0));
    const Heard heard = Play(stream, Repeat::Bounce, 1000, 1470 * 8);
    std::vector<int> frames;
    std::vector<size_t> lengths;
    for (const int16_t v : heard.samples) {
        if (frames.empty() || frames.back() != v / 100 - 1) {
            frames.push_back(v / 100 - 1);
            lengths.push_back(0);
        }
        ++lengths.back();
    }
    ASSERT_GE(frames.size(), 6u);
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        EXPECT_EQ(frames[i], i % 2 == 0 ? 3 : 4) << "at " << i;
        EXPECT_EQ(lengths[i], 1470u) << "frame " << frames[i] << " at " << i;
    }
}

TEST(SeamsAndTurns, ASteadyToneKeepsItsLevelWithoutAClick) {
    // A loud tone, 1470 samples a frame at 44100 Hz: 125 Hz (3.7 cycles a
    // frame), whose seams and turns do not meet themselves; and a cosine of
    // 105 Hz (3.5 cycles), whose bounce turns do not meet but would seem to
    // if the turn were looked at the old way (a frame's other end). Each
    // must neither step (a click: a restart, a turn not ramped) nor drop
    // below half its level for more than a ramp (a stretch that reads
    // silence or sound from outside the range).
    constexpr double kAmplitude = 20000.0;
    struct Stretch {
        TimeStretch s;
        ~Stretch() { CloseTimeStretch(s); }
    } opened;
    TimeStretch& stretch = opened.s;
    ASSERT_TRUE(OpenTimeStretch(stretch, 1, 44100));
    const struct {
        const char* what;
        double hz;
        FrameSpan range;
        double speed;
        Repeat repeat;
        size_t longestQuiet;  // samples below half the level allowed in a row: a ramp, or 2 ms of a cross-fade
    } cases[] = {
        {"1x bounce inside the marks", 125, {3, 6}, 1.0, Repeat::Bounce, 2 * RampFrames(44100)},
        {"1x bounce, turns that meet only the wrong way", 105, {3, 6}, 1.0, Repeat::Bounce, 2 * RampFrames(44100)},
        {"0.5x loop of the whole run", 125, {0, 11}, 0.5, Repeat::Loop, 88},
        {"2x loop of the whole run", 125, {0, 11}, 2.0, Repeat::Loop, 88},
        {"0.5x loop inside the marks", 125, {3, 6}, 0.5, Repeat::Loop, 88},
        {"2x loop inside the marks", 125, {3, 6}, 2.0, Repeat::Loop, 88},
        {"0.5x bounce inside the marks", 125, {3, 6}, 0.5, Repeat::Bounce, 88},
        {"2x bounce of the whole run", 125, {0, 11}, 2.0, Repeat::Bounce, 88},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MonoRun r(12, 1470, c.hz, 44100, kAmplitude, c.hz == 105 ? M_PI / 2 : 0);
        const int32_t toneStep = static_cast<int32_t>(kAmplitude * 2.0 * M_PI * c.hz / 44100) + 1;
        SoundStream stream;
        ASSERT_TRUE(StartStream(stream, r.run, r.run.FrameStart(static_cast<uint32_t>(c.range.first)), c.range, 1,
                                c.speed, c.speed == 1.0 ? nullptr : &stretch, 0));
        const Heard heard = Play(stream, c.repeat, 882, 44100 * 4);
        // From past the ramp up from silence at the start.
        const size_t from = 2 * RampFrames(44100);
        EXPECT_LE(LargestStep(std::vector<int16_t>(heard.samples.begin() + from, heard.samples.end()), 1),
                  3 * toneStep);
        EXPECT_LE(LongestBelowHalf(heard.samples, c.hz, 44100, kAmplitude, from), c.longestQuiet);
        EXPECT_GE(heard.spans.back().pass, 3);
    }
}

TEST(ShortLoops, ALoopShorterThanABlockFillsEveryBlock) {
    // One frame looped at 240 fps (184 samples), blocks of 20 ms: each block
    // is whole, the frame over and over with no gap, each pass its own span.
    MonoRun r(4, 184, 0);
    for (const Repeat repeat : {Repeat::Loop, Repeat::Bounce}) {
        SoundStream stream;
        ASSERT_TRUE(StartStream(stream, r.run, r.run.FrameStart(1), FrameSpan{1, 1}, 1, 1.0, nullptr, 0));
        std::vector<int16_t> block(882);
        int64_t count = 0;
        for (int b = 0; b < 4; ++b) {
            SoundSpan spans[kBlockSpans];
            int32_t n = 0;
            ASSERT_EQ(ProduceBlock(stream, repeat, block.data(), 882, spans, &n), 882u) << "block " << b;
            ASSERT_GE(n, 4);
            for (int32_t i = 0; i < n; ++i) {
                EXPECT_EQ(spans[i].startCount, count) << "spans follow each other";
                count += spans[i].frames;
            }
            for (const int16_t v : block) ASSERT_EQ(v, 200) << "frame 1 only, never silence";
        }
    }
}

}  // namespace
