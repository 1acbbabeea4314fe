#include "playback/time_stretch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

// The input: frames 0 .. count - 1, interleaved, and silence everywhere else.
struct Input {
    int32_t channels = 1;
    std::vector<int16_t> samples;
    int64_t Frames() const { return static_cast<int64_t>(samples.size()) / channels; }
};

void ReadInput(void* context, int64_t at, uint32_t frames, int16_t* out) {
    const Input& input = *static_cast<const Input*>(context);
    for (uint32_t f = 0; f < frames; ++f) {
        const int64_t frame = at + f;
        for (int32_t c = 0; c < input.channels; ++c) {
            out[static_cast<size_t>(f) * input.channels + c] =
                frame >= 0 && frame < input.Frames() ? input.samples[frame * input.channels + c] : 0;
        }
    }
}

// A sine per channel, `freqs[c]` Hz, from frame `begin` to frame `end` of a run of `frames`.
Input Tones(uint32_t rate, const std::vector<double>& freqs, double amplitude, int64_t frames, int64_t begin = 0,
            int64_t end = -1) {
    Input input;
    input.channels = static_cast<int32_t>(freqs.size());
    input.samples.assign(static_cast<size_t>(frames) * freqs.size(), 0);
    if (end < 0) end = frames;
    for (int64_t f = begin; f < end; ++f) {
        for (size_t c = 0; c < freqs.size(); ++c) {
            input.samples[f * freqs.size() + c] =
                static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * freqs[c] * f / rate)));
        }
    }
    return input;
}

// `frames` output frames, asked for in calls whose sizes cycle through `calls`.
std::vector<int16_t> Stretch(TimeStretch& s, Input& input, uint32_t frames, const std::vector<uint32_t>& calls) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * input.channels);
    uint32_t done = 0;
    for (size_t k = 0; done < frames; ++k) {
        const uint32_t n = std::min(calls[k % calls.size()], frames - done);
        RunTimeStretch(s, ReadInput, &input, out.data() + static_cast<size_t>(done) * input.channels, n);
        done += n;
    }
    return out;
}

std::vector<double> Channel(const std::vector<int16_t>& out, int32_t channels, int32_t c, size_t from, size_t to) {
    std::vector<double> x;
    for (size_t f = from; f < to; ++f) x.push_back(out[f * channels + c]);
    return x;
}

// Hz from the rising zero crossings, each placed between its two samples.
double CrossingFrequency(const std::vector<double>& x, uint32_t rate) {
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double at = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

// The power at `freq` Hz (Goertzel), summed over blocks of 40 ms, each under
// a Hann window: blocks, since the output's phase wanders a little from
// window to window; the Hann window, so that a tone a few tens of hertz away
// does not leak in.
double PowerAt(const std::vector<double>& x, double freq, uint32_t rate) {
    const size_t block = rate / 25;
    const double k = 2 * std::cos(2 * kPi * freq / rate);
    double total = 0;
    for (size_t at = 0; at + block <= x.size(); at += block) {
        double s1 = 0;
        double s2 = 0;
        for (size_t i = 0; i < block; ++i) {
            const double s0 = x[at + i] * (0.5 - 0.5 * std::cos(2 * kPi * i / block)) + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        total += s1 * s1 + s2 * s2 - k * s1 * s2;
    }
    return total;
}

// The run of frames whose samples reach past `threshold`: first and one past the last.
std::pair<size_t, size_t> Audible(const std::vector<int16_t>& out, int32_t channels, int threshold) {
    size_t first = SIZE_MAX;
    size_t last = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if (std::abs(out[i]) > threshold) {
            first = std::min(first, i / channels);
            last = i / channels + 1;
        }
    }
    return {first, last};
}

// Call sizes that split the output at every kind of place: single frames,
// sizes that share no factor with the half window, and blocks of several.
const std::vector<uint32_t> kRaggedCalls = {1, 37, 512, 3, 4410, 999, 2};

// A sine of `f` Hz and `amplitude`: its frequency within 1%, its level over
// every 10 ms (a cross-fade of two windows out of phase would dip; at most
// half a frame off, a sine dips by far less than cos(π f / rate)), and no
// click (no step between neighbours much above the sine's own largest).
void ExpectTone(const std::vector<double>& x, double f, uint32_t rate, double amplitude) {
    EXPECT_NEAR(f, CrossingFrequency(x, rate), f * 0.01);

    const size_t chunk = rate / 100;
    double lowest = 1e300;
    double highest = 0;
    for (size_t at = 0; at + chunk <= x.size(); at += chunk) {
        double sum = 0;
        for (size_t i = at; i < at + chunk; ++i) sum += x[i] * x[i];
        const double rms = std::sqrt(sum / chunk);
        lowest = std::min(lowest, rms);
        highest = std::max(highest, rms);
    }
    const double level = amplitude / std::sqrt(2.0);
    EXPECT_GT(lowest, level * 0.9 * std::cos(kPi * f / rate));
    EXPECT_LT(highest, level * 1.05);

    double step = 0;
    for (size_t i = 1; i < x.size(); ++i) step = std::max(step, std::abs(x[i] - x[i - 1]));
    EXPECT_LT(step, 1.25 * 2 * amplitude * std::sin(kPi * f / rate) + 2);
}

struct Tone {
    int line;
    uint32_t rate;
    double speed;
    std::vector<double> freqs;  // one per channel
    double amplitude;
};

// At ½× and 2× each channel's tone comes out as a tone of its own frequency
// and level, without the others' tones, wherever the calls split the output.
TEST(TimeStretch, TonesKeepTheirPitchLevelAndChannel) {
    const Tone cases[] = {
        {__LINE__, 8000, 0.5, {440}, 12000},
        {__LINE__, 8000, 2.0, {1000}, 12000},
        // One shift moves every channel: their tones share a period, as the parts of one sound do.
        {__LINE__, 22050, 0.5, {110, 220, 330, 440, 550, 660, 770, 880}, 3000},
        {__LINE__, 44100, 0.5, {440, 1000}, 12000},
        {__LINE__, 44100, 2.0, {220, 3000}, 12000},
        {__LINE__, 48000, 0.5, {100}, 12000},  // a period of 10 ms: the reach holds only one either way
        {__LINE__, 48000, 2.0, {500, 700}, 32767},  // full scale: nothing wraps
        {__LINE__, 96000, 2.0, {5000}, 12000},
        {__LINE__, 192000, 0.5, {300, 8000}, 12000},
    };
    for (const Tone& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        const int32_t channels = static_cast<int32_t>(c.freqs.size());
        const uint32_t frames = c.rate;  // a second of output
        Input input = Tones(c.rate, c.freqs, c.amplitude, static_cast<int64_t>(frames * c.speed) + c.rate / 10);
        TimeStretch s;
        ASSERT_TRUE(OpenTimeStretch(s, channels, c.rate));
        StartTimeStretch(s, c.speed, 0);
        const std::vector<int16_t> out = Stretch(s, input, frames, kRaggedCalls);
        CloseTimeStretch(s);

        for (int32_t ch = 0; ch < channels; ++ch) {
            SCOPED_TRACE("channel " + std::to_string(ch));
            const double f = c.freqs[ch];
            const std::vector<double> x = Channel(out, channels, ch, 0, frames);
            ExpectTone(x, f, c.rate, c.amplitude);

            // The others' tones are absent.
            const double own = PowerAt(x, f, c.rate);
            for (int32_t other = 0; other < channels; ++other) {
                if (other != ch) {
                    EXPECT_LT(PowerAt(x, c.freqs[other], c.rate), own * 1e-3) << "tone of " << other;
                }
            }
        }
    }
}

// A burst of tone comes out as long as it went in over the speed, where the
// nominal position puts it: a window's sound strays from it by at most the
// reach plus, where the speed is not 1, the window's two halves played at 1×.
TEST(TimeStretch, OutputLengthIsTheInputsOverTheSpeed) {
    struct Case {
        int line;
        uint32_t rate;
        double speed;
        int32_t channels;
    };
    const Case cases[] = {
        {__LINE__, 44100, 0.5, 2},
        {__LINE__, 44100, 2.0, 2},
        {__LINE__, 8000, 0.5, 1},
        {__LINE__, 192000, 2.0, 1},
        {__LINE__, 48000, 0.25, 1},
        {__LINE__, 48000, 4.0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        const int64_t begin = c.rate / 4;
        const int64_t length = c.rate;  // a second of tone, after a quarter of silence
        Input input = Tones(c.rate, std::vector<double>(c.channels, 440.0), 12000, begin + length + c.rate / 4, begin,
                            begin + length);
        TimeStretch s;
        ASSERT_TRUE(OpenTimeStretch(s, c.channels, c.rate));
        StartTimeStretch(s, c.speed, 0);
        const uint32_t frames = static_cast<uint32_t>((begin + length + c.rate / 4) / c.speed);
        const std::vector<int16_t> out = Stretch(s, input, frames, kRaggedCalls);
        EXPECT_EQ(frames * c.speed, TimeStretchInputPosition(s));
        const double stray = (s.reach + 2.0 * s.hop * std::abs(1 - c.speed) + 1) / c.speed;
        CloseTimeStretch(s);

        const std::pair<size_t, size_t> audible = Audible(out, c.channels, 0);
        EXPECT_NEAR(begin / c.speed, audible.first, stray);
        EXPECT_NEAR((begin + length) / c.speed, audible.second, stray);
    }
}

// The output does not depend on how the calls split it: one call, ragged
// calls and single frames give the same samples, and a call writes exactly
// the frames asked for.
TEST(TimeStretch, CallSizesDoNotChangeTheOutput) {
    for (double speed : {0.5, 2.0, 0.3, 3.7}) {
        SCOPED_TRACE("speed " + std::to_string(speed));
        const uint32_t rate = 44100;
        const uint32_t frames = rate / 2;
        Input input = Tones(rate, {330, 1250}, 12000, 3 * rate);
        TimeStretch s;
        ASSERT_TRUE(OpenTimeStretch(s, 2, rate));

        const size_t guard = 64;
        std::vector<int16_t> whole(frames * 2 + guard, 0x5A5A);
        StartTimeStretch(s, speed, 100);
        RunTimeStretch(s, ReadInput, &input, whole.data(), frames);
        for (size_t i = frames * 2; i < whole.size(); ++i) ASSERT_EQ(0x5A5A, whole[i]) << "written past the end";
        whole.resize(frames * 2);

        StartTimeStretch(s, speed, 100);
        EXPECT_EQ(whole, Stretch(s, input, frames, kRaggedCalls));
        StartTimeStretch(s, speed, 100);
        EXPECT_EQ(whole, Stretch(s, input, frames, {1}));
        CloseTimeStretch(s);
    }
}

// The nominal position is the start plus the frames made times the speed
// (clamped to 0.25 to 4), however many calls made them: no drift.
TEST(TimeStretch, PositionFollowsTheSpeedWithoutDrift) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int line;
        double speed, effective;
    };
    const Case cases[] = {
        {__LINE__, 0.5, 0.5}, {__LINE__, 2.0, 2.0},   {__LINE__, 0.3, 0.3},  {__LINE__, 10.0, 4.0},
        {__LINE__, 0.1, 0.25}, {__LINE__, -1.0, 0.25}, {__LINE__, nan, 1.0},
    };
    TimeStretch s;
    ASSERT_TRUE(OpenTimeStretch(s, 1, 8000));
    std::vector<int16_t> out(77);
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        const int64_t start = -123456;
        StartTimeStretch(s, c.speed, start);
        EXPECT_EQ(static_cast<double>(start), TimeStretchInputPosition(s));
        const int calls = 2000;  // 19 s of output in calls that share no factor with the half window
        for (int k = 0; k < calls; ++k) RunTimeStretch(s, nullptr, nullptr, out.data(), 77);
        EXPECT_NEAR(start + calls * 77 * c.effective, TimeStretchInputPosition(s), 1e-6);
    }
    CloseTimeStretch(s);
}

TEST(TimeStretch, StartForgetsTheHistory) {
    const uint32_t rate = 48000;
    Input noise;
    noise.channels = 2;
    uint32_t seed = 1;
    for (int i = 0; i < 2 * 2 * static_cast<int>(rate); ++i) {
        seed = seed * 1664525u + 1013904223u;
        noise.samples.push_back(static_cast<int16_t>(seed >> 16));
    }
    TimeStretch used;
    TimeStretch fresh;
    ASSERT_TRUE(OpenTimeStretch(used, 2, rate));
    ASSERT_TRUE(OpenTimeStretch(fresh, 2, rate));
    StartTimeStretch(used, 2.0, 0);
    Stretch(used, noise, rate / 3, kRaggedCalls);
    for (double speed : {0.5, 1.0}) {
        StartTimeStretch(used, speed, 5000);
        StartTimeStretch(fresh, speed, 5000);
        EXPECT_EQ(Stretch(fresh, noise, rate / 2, {rate}), Stretch(used, noise, rate / 2, kRaggedCalls));
    }
    StartTimeStretch(used, 1.0, 1234);
    const std::vector<int16_t> out = Stretch(used, noise, rate, kRaggedCalls);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), noise.samples.begin() + 1234 * 2));
    CloseTimeStretch(used);
    CloseTimeStretch(fresh);
}

// The input read backward: frame f is the input's frame count - 1 - f.
void ReadBackward(void* context, int64_t at, uint32_t frames, int16_t* out) {
    const Input& input = *static_cast<const Input*>(context);
    for (uint32_t f = 0; f < frames; ++f) ReadInput(context, input.Frames() - 1 - (at + f), 1, out + f * input.channels);
}

// A steer onto another speed or direction goes on from what was heard: the
// tones come through it unbroken, and the position goes on from the one given.
TEST(TimeStretch, SteeringJoinsWithoutAClick) {
    struct Case {
        int line;
        double from, to;
        bool backward;  // after the steer
    };
    const Case cases[] = {
        {__LINE__, 0.5, 2.0, false}, {__LINE__, 2.0, 0.5, false}, {__LINE__, 1.0, 1.0, true},
        {__LINE__, 2.0, 0.5, true},  {__LINE__, 0.5, 0.5, true},
    };
    const uint32_t rate = 44100;
    const std::vector<double> freqs = {440, 660};
    Input input = Tones(rate, freqs, 12000, 4 * rate);
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        TimeStretch s;
        ASSERT_TRUE(OpenTimeStretch(s, 2, rate));
        StartTimeStretch(s, c.from, rate);
        const uint32_t before = rate / 3;  // not on a half window's end
        std::vector<int16_t> out = Stretch(s, input, before, kRaggedCalls);

        const double at = TimeStretchInputPosition(s);
        const int64_t there = c.backward ? input.Frames() - 1 - static_cast<int64_t>(at) : static_cast<int64_t>(at);
        SteerTimeStretch(s, c.to, there);
        std::vector<int16_t> after(2 * 441 * 33);  // then calls of 10 ms
        for (size_t done = 0; done < after.size(); done += 2 * 441) {
            RunTimeStretch(s, c.backward ? ReadBackward : ReadInput, &input, after.data() + done, 441);
        }
        EXPECT_EQ(there + after.size() / 2 * c.to, TimeStretchInputPosition(s));
        CloseTimeStretch(s);

        out.insert(out.end(), after.begin(), after.end());
        for (int32_t ch = 0; ch < 2; ++ch) {
            SCOPED_TRACE("channel " + std::to_string(ch));
            ExpectTone(Channel(out, 2, ch, 0, out.size() / 2), freqs[ch], rate, 12000);
        }
    }

    // A steer onto where the output already is, at its speed, changes nothing:
    // mid half window, the next window still lands where the last continues.
    for (double speed : {0.5, 1.0, 2.0}) {
        SCOPED_TRACE("speed " + std::to_string(speed));
        TimeStretch s;
        ASSERT_TRUE(OpenTimeStretch(s, 2, rate));
        StartTimeStretch(s, speed, 1000);
        const std::vector<int16_t> straight = Stretch(s, input, rate / 2, kRaggedCalls);
        StartTimeStretch(s, speed, 1000);
        std::vector<int16_t> steered = Stretch(s, input, 6002, kRaggedCalls);
        SteerTimeStretch(s, speed, static_cast<int64_t>(TimeStretchInputPosition(s)));
        const std::vector<int16_t> rest = Stretch(s, input, rate / 2 - 6002, kRaggedCalls);
        steered.insert(steered.end(), rest.begin(), rest.end());
        EXPECT_EQ(straight, steered);
        CloseTimeStretch(s);
    }

    // With nothing made yet, a steer is a start.
    TimeStretch steered;
    TimeStretch started;
    ASSERT_TRUE(OpenTimeStretch(steered, 2, rate));
    ASSERT_TRUE(OpenTimeStretch(started, 2, rate));
    SteerTimeStretch(steered, 2.0, 500);
    StartTimeStretch(started, 2.0, 500);
    EXPECT_EQ(Stretch(started, input, rate / 10, {rate}), Stretch(steered, input, rate / 10, kRaggedCalls));
    CloseTimeStretch(steered);
    CloseTimeStretch(started);
}

TEST(TimeStretch, SilenceGivesSilence) {
    Input silence;
    silence.channels = 3;
    silence.samples.assign(3 * 48000, 0);
    TimeStretch s;
    ASSERT_TRUE(OpenTimeStretch(s, 3, 48000));
    for (double speed : {0.25, 0.5, 2.0, 4.0}) {
        SCOPED_TRACE("speed " + std::to_string(speed));
        StartTimeStretch(s, speed, -1000);
        const std::vector<int16_t> out = Stretch(s, silence, 24000, kRaggedCalls);
        EXPECT_EQ(std::vector<int16_t>(out.size(), 0), out);
        std::vector<int16_t> unread(3 * 4000, 7);
        RunTimeStretch(s, nullptr, nullptr, unread.data(), 4000);  // no reader: silence
        EXPECT_EQ(std::vector<int16_t>(unread.size(), 0), unread);
    }
    CloseTimeStretch(s);
}

TEST(TimeStretch, FormatsOutsideTheRangeAreRefused) {
    struct Case {
        int line;
        int32_t channels;
        uint32_t rate;
        bool opens;
    };
    const Case cases[] = {
        {__LINE__, 1, 8000, true},    {__LINE__, 8, 192000, true}, {__LINE__, 2, 44100, true},
        {__LINE__, 0, 44100, false},  {__LINE__, 9, 44100, false}, {__LINE__, -2, 44100, false},
        {__LINE__, 2, 0, false},      {__LINE__, 2, 7999, false},  {__LINE__, 2, 192001, false},
        {__LINE__, 2, UINT32_MAX, false},
    };
    TimeStretch s;
    for (const Case& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        // Each open over the last: an open record is closed first (the leak check sees the rest).
        EXPECT_EQ(c.opens, OpenTimeStretch(s, c.channels, c.rate));
        EXPECT_EQ(c.opens, s.memory != nullptr);
    }

    // A closed record takes every call and writes nothing.
    CloseTimeStretch(s);
    CloseTimeStretch(s);
    StartTimeStretch(s, 2.0, 100);
    int16_t out[16] = {1, 2, 3};
    RunTimeStretch(s, ReadInput, nullptr, out, 8);
    EXPECT_EQ(1, out[0]);
    EXPECT_EQ(0.0, TimeStretchInputPosition(s));
}

}  // namespace
