// The player's sound path in real time on the tests' fake device, with the
// habits of real devices switched on (tests/native/support/fake_sound.h): a
// run of 29.97 fps frames (1471 or 1472 samples each at 44100 Hz) looped for
// some seconds through OpenSound / StartSound / FeedSound / SoundPlaceNow,
// by a loop shaped like the player's: read the place, feed, 'draw' the frame
// whose turn it is, sleep until the next frame's sample is due (no longer
// than half a block).
//
// Printed: at each frame drawn, how far the device's true played position
// (what the fake has played, not its reading) is past that frame's first
// sample. Above 0: the picture came after its sound began. A frame is drawn
// while its own sound is heard when that is within the frame's duration.
//
// The fake's count follows the real clock here: the process's monotonic
// clock stands in for both the player's millisecond clock and the fake's,
// so a late turn of this thread is as late as it would be in the player.
// Busy loops beside it are the script's to start (tools/bench.sh --busy);
// --busy only labels the figures. Figures only: never fails on speed.
#include "playback/platform.h"
#include "playback/sound_feeder.h"
#include "playback/sound_output.h"
#include "playback/sound_stream.h"
#include "tests/native/support/fake_platform.h"
#include "tests/native/support/fake_sound.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point g_start = Clock::now();
// The millisecond clock starts a few seconds short of its wrap, as a
// machine's does after 49.7 days: the output's arithmetic must not care.
constexpr uint32_t kClockBase = 0xFFFFFFFFu - 3000;

}  // namespace

// Both clocks, real: the fake device's (microseconds) and the player's.
namespace fake_platform {
uint64_t ElapsedUs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - g_start).count());
}
}  // namespace fake_platform

uint32_t ClockNow() { return static_cast<uint32_t>(kClockBase + fake_platform::ElapsedUs() / 1000); }

// No feeder thread: the loop below feeds the device on every turn, as the
// window thread does beside it; the offsets do not depend on which feeds.
SoundFeeder* StartFeeder(FeederTurn, void*) { return nullptr; }
void StopFeeder(SoundFeeder*) {}
void LockFeeder(SoundFeeder*) {}
void UnlockFeeder(SoundFeeder*) {}

namespace {

constexpr uint32_t kRate = 44100;
constexpr int32_t kChannels = 2;
constexpr uint32_t kFrames = 90;       // 3 s at 29.97 fps
constexpr uint32_t kSlotSamples = 1472;

// The run: a 440 Hz tone, each frame its own count of samples.
struct Run {
    std::vector<int16_t> samples;
    std::vector<uint32_t> starts;
    SoundRun run;
};

void MakeRun(Run& r) {
    r.starts.resize(kFrames + 1);
    for (uint32_t k = 0; k <= kFrames; ++k)
        r.starts[k] = static_cast<uint32_t>(uint64_t{k} * kRate * 1001 / 30000);  // 1471 or 1472
    r.samples.assign(size_t{kFrames} * kSlotSamples * kChannels, 0);
    for (uint32_t k = 0; k < kFrames; ++k)
        for (uint32_t i = r.starts[k]; i < r.starts[k + 1]; ++i) {
            const auto v = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265358979 * 440.0 * i / kRate));
            const size_t at = (size_t{k} * kSlotSamples + (i - r.starts[k])) * kChannels;
            r.samples[at] = r.samples[at + 1] = v;
        }
    r.run.samples = r.samples.data();
    r.run.channels = kChannels;
    r.run.frameSamples = kSlotSamples;
    r.run.frames = kFrames;
    r.run.sampleRate = kRate;
    r.run.starts = r.starts.data();
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

std::string Spread(const std::vector<double>& v) {
    if (v.empty()) return "none";
    char text[128];
    std::snprintf(text, sizeof text, "p50 %7.2f  p95 %7.2f  max %7.2f  min %7.2f ms (%zu)", Percentile(v, 0.5),
                  Percentile(v, 0.95), Percentile(v, 1.0), Percentile(v, 0.0), v.size());
    return text;
}

// Every span the output handed to the device since its last reset, kept
// here (the output forgets those played), to find a frame's sample's count.
struct SpanLog {
    std::vector<SoundSpan> spans;
    int64_t end = 0;
    void Collect(const SpanHistory& h) {
        for (int32_t i = 0; i < h.count; ++i) {
            const SoundSpan& s = h.spans[(h.first + i) % kSpanHistory];
            if (s.startCount < end || s.frames == 0) continue;
            spans.push_back(s);
            end = s.startCount + s.frames;
        }
    }
    // The device's count at run sample `source` of traversal `pass`.
    bool CountOf(int32_t pass, int64_t source, int64_t* count) const {
        for (const SoundSpan& s : spans)
            if (s.picture && s.pass == pass && s.direction > 0 && source >= s.source && source < s.source + s.frames) {
                *count = s.startCount + (source - s.source);
                return true;
            }
        return false;
    }
};

struct Figures {
    std::vector<double> offset;  // ms, the true played position less the frame's first sample's
    int drawn = 0, ownSound = 0, passedOver = 0, unplaced = 0, unknown = 0, failed = 0, resets = 0;
    int32_t passes = 0;
    std::string faults;
};

// One loop of the run for `seconds` on a device with `habits` (and a count
// running `leadMs` ahead of what it played), as the player runs it.
Figures Loop(const SoundRun& run, const fake_sound::Habits& habits, uint32_t leadMs, double seconds) {
    Figures f;
    fake_sound::Reset();
    fake_sound::SetHabits(habits);
    fake_sound::SetLead(leadMs);
    SpanLog log;
    {
        SoundOutput sound;
        if (!StartSound(sound, run, 0, FrameSpan{0, static_cast<int32_t>(run.frames) - 1}, 1, 1.0, Repeat::Loop)) {
            f.faults = "the sound did not start";
            return f;
        }
        log.Collect(sound.spans);
        const uint64_t until = fake_platform::ElapsedUs() + static_cast<uint64_t>(seconds * 1e6);
        int32_t soundPass = 0;
        int64_t shown = -1;
        size_t eventsSeen = fake_sound::Events().size();
        while (fake_platform::ElapsedUs() < until) {
            const uint32_t now = ClockNow();
            uint32_t next = now + kSoundBlockMs / 2;
            SoundPlace place;
            const SoundClock state = SoundPlaceNow(sound, now, &place);
            if (state == SoundClock::Failed) {
                ++f.failed;
                break;
            }
            if (state == SoundClock::Unknown) ++f.unknown;
            if (state == SoundClock::Playing) {
                if (place.pass != soundPass) {
                    soundPass = place.pass;
                    shown = -1;
                }
                int64_t due = run.FrameOf(place.source);
                // Within a traversal the picture only goes its way.
                if (due < shown) due = shown;
                // Until the next frame's first sample, rounded up; fed at least twice a block.
                const int64_t ahead = run.FrameStart(static_cast<uint32_t>(due) + 1) - place.source;
                const int64_t ms = (ahead * 1000 + kRate - 1) / kRate;
                next = now + static_cast<uint32_t>(std::max<int64_t>(1, std::min<int64_t>(ms, kSoundBlockMs / 2)));
                if (!FeedSound(sound, Repeat::Loop)) {
                    ++f.failed;
                    break;
                }
                // A reset since (a stall met by starting again): the count starts from 0.
                for (; eventsSeen < fake_sound::Events().size(); ++eventsSeen)
                    if (fake_sound::Events()[eventsSeen].kind == fake_sound::Event::Reset) {
                        ++f.resets;
                        log = SpanLog{};
                    }
                log.Collect(sound.spans);
                if (due != shown) {
                    if (shown >= 0 && due > shown + 1) f.passedOver += static_cast<int>(due - shown - 1);
                    // 'Drawn' now: where the device truly is.
                    const uint64_t played = fake_sound::PlayedNow();
                    int64_t at = 0;
                    if (log.CountOf(place.pass, run.FrameStart(static_cast<uint32_t>(due)), &at)) {
                        const double offset = (static_cast<double>(played) - static_cast<double>(at)) * 1000.0 / kRate;
                        f.offset.push_back(offset);
                        const double length =
                            static_cast<double>(run.FrameStart(static_cast<uint32_t>(due) + 1) -
                                                run.FrameStart(static_cast<uint32_t>(due))) * 1000.0 / kRate;
                        f.ownSound += offset >= 0 && offset < length;
                    } else {
                        ++f.unplaced;
                    }
                    ++f.drawn;
                    shown = due;
                }
                f.passes = std::max(f.passes, place.pass + 1);
            }
            const int32_t left = static_cast<int32_t>(next - ClockNow());
            if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(left));
        }
        CloseSound(sound);
    }
    f.faults = fake_sound::Faults();
    return f;
}

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string a, b, c;
    if (!(file >> a >> b >> c)) return "unknown";
    return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
    bool busy = false;
    double seconds = 8;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--busy") == 0) busy = true;
        else if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::atof(argv[i] + 10);
    }
    Run r;
    MakeRun(r);
    std::printf("sound on the fake device, in real time: %u frames at 29.97 fps (1471 or 1472 samples of %u Hz\n"
                "stereo each) looped for %.0f s a device, by a loop like the player's; %s (load average %s)\n",
                kFrames, kRate, seconds, busy ? "beside two busy loops" : "idle", LoadAverage().c_str());
    std::printf("the true played position at each frame drawn, less that frame's first sample (above 0: the\n"
                "picture after its sound began; a frame lasts 33.4 ms):\n");
    fake_sound::Habits none;
    fake_sound::Habits realistic = fake_sound::Realistic();
    struct Device {
        const char* name;
        fake_sound::Habits habits;
        uint32_t leadMs;
    } devices[] = {
        {"no habits (counts smoothly, at once)", none, 0},
        {"realistic (starts 60 ms late, 10 ms steps, bytes, steps back, late returns, a 40 ms stall)", realistic, 0},
        {"realistic, and the count 60 ms ahead of what it played (as the null sink's under Wine)", realistic, 60},
    };
    for (const Device& d : devices) {
        const Figures f = Loop(r.run, d.habits, d.leadMs, seconds);
        std::printf("  %s\n", d.name);
        std::printf("    %s\n", Spread(f.offset).c_str());
        std::printf("    drawn %d while its own sound played %d, passed over %d, unplaced %d; passes %d\n", f.drawn,
                    f.ownSound, f.passedOver, f.unplaced, f.passes);
        if (f.unknown || f.failed || f.resets)
            std::printf("    place unknown %d turns, the output gave the device up %d, started again %d\n", f.unknown,
                        f.failed, f.resets);
        if (!f.faults.empty()) std::printf("    the fake saw misuse: %s\n", f.faults.c_str());
    }
    return 0;
}
