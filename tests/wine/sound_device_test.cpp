// The sound device end to end: the system's wave output as the product
// opens it (whatever this machine has: a sound server's null sink, ALSA's
// null device), and a playback in the stand-in host on it, every block
// recorded on its way; then the ways a device fails a playback, on a device
// of the test's own that fails as the test says.
#include "tests/wine/sound_support.h"
#include "tests/wine/storm_support.h"
#include "tests/wine/wine_test.h"

#include "cache/preview_cache.h"
#include "host/standin_host.h"
#include "playback/platform.h"
#include "playback/playback_observer.h"
#include "playback/player.h"
#include "playback/sound_output.h"
#include "playback/sound_stream.h"
#include "plugin/entry.h"
#include "plugin/resource_ids.h"
#include "plugin/settings.h"
#include "plugin/window.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using standin::Project;
using standin::StandinHost;

// Twelve frames at 30 fps from frame 0, two channels of 1470 samples (44100 Hz).
Project SoundProject(int frames = 12) {
    Project p;
    p.frameCount = frames;
    p.width = 64;
    p.height = 48;
    return p;
}

bool Start(StandinHost& host) {
    host.Attach(GetFilterTableRecord());
    return host.Start() && storm::LoadRun(host);
}

// The left channel of every block handed over, in order: the coded sound is
// one value a frame.
std::vector<int16_t> HeardLeft() {
    const std::vector<int16_t> all = sound_support::SamplesFrom(0);
    std::vector<int16_t> left;
    for (size_t i = 0; i < all.size(); i += 2) left.push_back(all[i]);
    return left;
}

// The frames whose sound was heard, in order, each as often as it came
// without a break: "0 1 2 0 1" (a ramp's samples read as no frame).
std::string HeardFrames() {
    std::string out;
    int last = -1;
    for (const int16_t sample : HeardLeft()) {
        const int frame = sample / 8;
        if (sample != standin::CodedSample(frame, 0) || frame == last) continue;
        out += (out.empty() ? "" : " ") + std::to_string(frame);
        last = frame;
    }
    return out;
}

std::vector<PlaybackTurn>* g_turns = nullptr;
std::function<void(const PlaybackTurn&)> g_atTurn;
void OnTurn(const PlaybackTurn& turn) {
    g_turns->push_back(turn);
    if (g_atTurn) g_atTurn(turn);
}

// Plays once (or until `atTurn` stops it) and returns the turns.
std::vector<PlaybackTurn> Play(StandinHost& host, std::function<void(const PlaybackTurn&)> atTurn = nullptr) {
    std::vector<PlaybackTurn> turns;
    g_turns = &turns;
    g_atTurn = std::move(atTurn);
    g_playbackObserver = OnTurn;
    host.SendCommand(CMD_PLAY);  // returns when the playback has ended
    g_playbackObserver = nullptr;
    g_atTurn = nullptr;
    g_turns = nullptr;
    return turns;
}

}  // namespace

// The system's device takes the run's rate, tied to the frame rate (44085 Hz
// at 29.97 fps, through the converting mapper), plays what it is handed,
// gives the blocks back, and counts from 0 again after a reset.
WINE_TEST(TheSystemsDeviceTakesTheRunsRateAndCountsWhatItPlays) {
    const SoundDeviceApi* system = sound_support::SystemDevice();
    REQUIRE(system != nullptr);
    SoundDevice* device = system->open(2, 44085, 882, 4);
    if (!device) {
        std::printf("  no sound device here: the playback is paced by the clock, silently\n");
        return;
    }
    for (int32_t b = 0; b < 4; ++b) {
        CHECK(system->done(device, b));
        int16_t* samples = system->buffer(device, b);
        for (int i = 0; i < 882 * 2; ++i) samples[i] = static_cast<int16_t>(i % 200);
        CHECK(system->queue(device, b, 882));
    }
    const uint32_t start = ClockNow();
    uint64_t played = 0, last = 0;
    bool monotonic = true;
    // Hang guard only: four blocks are 80 ms of sound.
    while (ClockNow() - start < 10000u * standin::GuardScale()) {
        CHECK(system->played(device, &played));
        monotonic = monotonic && played >= last;
        last = played;
        if (played >= 4 * 882) break;
        Sleep(5);
    }
    const uint32_t took = ClockNow() - start;
    CHECK(monotonic);
    CHECK_EQ(played, uint64_t{4 * 882});  // all of it, and no more than it was handed
    // Every block comes back; under Wine up to a sound server's latency after
    // its last sample was counted as played.
    const auto allBack = [&] {
        for (int32_t b = 0; b < 4; ++b)
            if (!system->done(device, b)) return false;
        return true;
    };
    while (!allBack() && ClockNow() - start < 10000u * standin::GuardScale()) Sleep(5);
    CHECK(allBack());
    std::printf("  4 x 882 frames at 44085 Hz (%.1f ms of sound) played in %u ms\n", 4 * 882 * 1000.0 / 44085, took);
    system->reset(device);
    CHECK(system->played(device, &played));
    CHECK_EQ(played, uint64_t{0});
    system->close(device);
    // Six channels open with their speakers, or mixed to stereo where those
    // are refused: where stereo plays, so do they.
    SoundDevice* six = system->open(6, 48000, 960, 2);
    CHECK(six != nullptr);
    if (six) {
        for (int32_t b = 0; b < 2; ++b) {
            int16_t* samples = system->buffer(six, b);
            for (int i = 0; i < 960 * 6; ++i) samples[i] = static_cast<int16_t>(i % 300);
            CHECK(system->queue(six, b, 960));
        }
        system->close(six);
    }
    // No format at all is refused.
    CHECK(system->open(0, 44100, 882, 4) == nullptr);
    CHECK(system->open(2, 0, 882, 4) == nullptr);
}

// The test's own device as the player sees it through the seam, with every
// habit of real ones: its count stands at 0 through its start-up, then only
// moves forward (whatever its raw readings do), never past what it was
// handed, and reaches it; a reset brings the count back to 0. Fed from a thread of its own, as
// the player feeds it, while this thread reads the recording.
WINE_TEST(TheStandInCountsAsRealDevicesDoAndMayBeFedFromAnotherThread) {
    // A start-up far longer than any honest pause between two calls: the
    // count stands at 0 there by construction.
    sound_habits::Habits late = sound_habits::Realistic();
    late.startMs = 600000;
    struct Case {
        const char* what;
        sound_habits::Habits habits;
    };
    const Case cases[] = {{"every habit", sound_habits::Realistic()}, {"none", {}}};
    for (const Case& c : cases) {
        wine_test::Note note(c.what);
        const sound_support::UsingDevice using_(sound_support::StandIn(), late);
        const SoundDeviceApi* api = sound_support::StandIn();
        constexpr uint32_t kBlock = 441;  // 10 ms at 44100 Hz
        constexpr int32_t kBlocks = 8;
        SoundDevice* device = api->open(2, 44100, kBlock, kBlocks);
        REQUIRE(device != nullptr);
        for (int32_t b = 0; b < 2; ++b) CHECK(api->queue(device, b, kBlock));
        uint64_t played = 1;
        CHECK(api->played(device, &played));
        CHECK_EQ(played, uint64_t{0});
        CHECK(!api->done(device, 0));
        api->reset(device);
        CHECK(api->done(device, 0) && api->done(device, 1));
        sound_support::Change([&c](sound_support::Log& log) { log.habits = c.habits; });
        api->reset(device);  // the habits from here on

        // A feeder thread hands over every block, keeps what it read, and
        // ends once the count has reached all it was handed.
        struct Feed {
            const SoundDeviceApi* api;
            SoundDevice* device;
            std::vector<uint64_t> counts;
            bool overran = false;
        } feed{api, device, {}, false};
        constexpr int32_t kQueued = 24;
        // A thread routine of the system's calling convention (stdcall on
        // 32-bit Windows, which a lambda's conversion does not give).
        struct Feeder {
            static DWORD WINAPI Run(void* parameter) {
                Feed& f = *static_cast<Feed*>(parameter);
                int32_t next = 0;
                const uint32_t start = ClockNow();
                // Hang guard only: 24 blocks are 240 ms of sound.
                while (ClockNow() - start < 20000u * standin::GuardScale()) {
                    uint64_t count = 0;
                    if (!f.api->played(f.device, &count)) break;
                    f.counts.push_back(count);
                    if (next < kQueued && f.api->done(f.device, next % kBlocks)) {
                        int16_t* samples = f.api->buffer(f.device, next % kBlocks);
                        for (uint32_t i = 0; i < 2 * kBlock; ++i) samples[i] = static_cast<int16_t>(next);
                        f.api->queue(f.device, next % kBlocks, kBlock);
                        ++next;
                        continue;
                    }
                    if (count > uint64_t{kBlock} * static_cast<uint64_t>(next)) f.overran = true;
                    if (count == uint64_t{kBlock} * kQueued) break;
                    Sleep(1);
                }
                return 0;
            }
        };
        HANDLE thread = CreateThread(nullptr, 0, Feeder::Run, &feed, 0, nullptr);
        REQUIRE(thread != nullptr);
        // Meanwhile the recording is read here, as a test's window thread does.
        size_t seen = 0;
        while (WaitForSingleObject(thread, 1) == WAIT_TIMEOUT) {
            const sound_support::Log log = sound_support::Recorded();
            CHECK(log.blocks.size() >= seen);
            seen = log.blocks.size();
        }
        CloseHandle(thread);
        REQUIRE(!feed.counts.empty());
        CHECK_EQ(feed.counts.back(), uint64_t{kBlock} * kQueued);
        bool forward = true;
        for (size_t i = 1; i < feed.counts.size(); ++i) forward = forward && feed.counts[i] >= feed.counts[i - 1];
        CHECK(forward);
        CHECK(!feed.overran);
        const sound_support::Log log = sound_support::Recorded();
        CHECK_EQ(log.blocks.size(), size_t{2 + kQueued});
        for (int32_t b = 0; b < kQueued && size_t(b) + 2 < log.blocks.size(); ++b)
            CHECK_EQ(log.blocks[size_t(b) + 2].samples.back(), static_cast<int16_t>(b));
        api->reset(device);
        // The count is 0 again (a habit may hold the old reading a moment:
        // the seam's count says 0 either way).
        CHECK(api->played(device, &played));
        CHECK_EQ(played, uint64_t{0});
        api->close(device);
        CHECK_EQ(sound_support::Recorded().open, 0);
    }
}

// A playback on the system's device hands it the run's sound from the first
// frame to the last, every sample once; the picture follows the device.
WINE_TEST(APlaybackOnTheSystemsDeviceHandsItTheRunsSound) {
    const sound_support::UsingDevice device(sound_support::Recording());
    StandinHost host(SoundProject());
    REQUIRE(Start(host));
    const std::vector<PlaybackTurn> turns = Play(host);
    CHECK(!g_previewPlayer->playing);
    CHECK_EQ(static_cast<int>(turns.size()), 12);  // one a frame, drawn or late
    if (sound_support::EventCount() == 0) {
        std::printf("  no sound device here\n");
        return;
    }
    CHECK_EQ(HeardFrames(), std::string("0 1 2 3 4 5 6 7 8 9 10 11"));
    CHECK_EQ(HeardLeft().size(), size_t{12 * 1470});
    for (const PlaybackTurn& t : turns) CHECK(t.bySound || t.late);
}

// What the device does to a playback, on the test's own device. The frames
// go on to the run's end whatever it does; the sound only as far as it can.
WINE_TEST(APlaybackOutlivesWhatItsDeviceDoes) {
    enum class Fault { Refuses, GoesAway, Stalls, NoChannels };
    struct Case {
        const char* what;
        Fault fault;
        const char* heard;  // the frames heard
    };
    const Case cases[] = {
        {"a device that refuses the format", Fault::Refuses, ""},
        {"a device taken away at the fourth frame", Fault::GoesAway, "0 1 2 3"},
        {"a device that stalls at the fourth frame", Fault::Stalls, "0 1 2 3"},
        {"a project without sound", Fault::NoChannels, ""},
    };
    for (const Case& c : cases) {
        wine_test::Note note(c.what);
        const sound_support::UsingDevice device(sound_support::StandIn());
        Project project = SoundProject();
        if (c.fault == Fault::NoChannels) project.channels = 0;
        StandinHost host(project);
        REQUIRE(Start(host));
        sound_support::Change([&c](sound_support::Log& log) { log.refuse = c.fault == Fault::Refuses; });
        const std::vector<PlaybackTurn> turns = Play(host, [&c](const PlaybackTurn& t) {
            if (t.frame != 3) return;
            sound_support::Change([&c](sound_support::Log& log) {
                if (c.fault == Fault::GoesAway) log.lost = true;
                if (c.fault == Fault::Stalls) log.stalled = true;
            });
        });
        CHECK(!g_previewPlayer->playing);
        CHECK_EQ(static_cast<int>(turns.size()), 12);
        CHECK_EQ(turns.back().frame, 11);
        // Heard as far as the fault, and the device given back when it failed.
        const std::string heard = HeardFrames();
        CHECK_EQ(heard.substr(0, std::string(c.heard).size()), std::string(c.heard));
        if (c.fault == Fault::Stalls || c.fault == Fault::GoesAway) {
            CHECK_EQ(sound_support::Recorded().open, 0);
            CHECK(!turns.back().bySound);
        }
        if (c.fault == Fault::Refuses || c.fault == Fault::NoChannels) CHECK_EQ(sound_support::BlockCount(), size_t{0});
        CHECK_EQ(g_previewPlayer->currentFrame, 0);  // and it ends on the first frame, as always
        CHECK_EQ(storm::ScreenMismatch(host), std::string());
    }
}

// The action a case takes, run from a message handled inside the
// playback's wait, where a user's or a host's would be.
StandinHost* g_host = nullptr;
void (*g_act)(StandinHost&) = nullptr;
// What the device held when the action came, and the events until then.
size_t g_blocksThen = 0;
size_t g_eventsThen = 0;
LRESULT CALLBACK InsideProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_APP) return DefWindowProcA(hwnd, message, wParam, lParam);
    g_blocksThen = sound_support::BlockCount();
    g_eventsThen = sound_support::EventCount();
    g_act(*g_host);
    return 0;
}

// A stop, a release, a close and an exit while blocks are queued: the sound
// is cut at once, every block comes back, the device is closed before the
// run's memory goes (but for a stop, which keeps it), and nothing more than
// a ramp down is handed over after the cut.
WINE_TEST(BlocksQueuedAtAStopAReleaseACloseOrAnExitAreGivenBack) {
    struct Case {
        const char* what;
        void (*act)(StandinHost&);
        bool closes;
    };
    const Case cases[] = {
        {"stop", [](StandinHost& h) { h.SendCommand(CMD_STOP); }, false},
        {"release", [](StandinHost& h) { h.SendCommand(CMD_RELEASE); }, true},
        {"the project closed", [](StandinHost& h) { h.SendFileClose(); }, true},
        {"exit", [](StandinHost& h) { h.SendExit(); }, true},
    };
    for (const Case& c : cases) {
        wine_test::Note note(c.what);
        const sound_support::UsingDevice device(sound_support::StandIn());
        StandinHost host(SoundProject(60));
        REQUIRE(Start(host));
        const bool loopWas = g_settings.playLoop != 0;
        if (!loopWas) host.SendCommand(CMD_LOOP);  // only the action ends it
        g_host = &host;
        g_act = c.act;
        const HWND inside = wine_test::MessageOnlyWindow(InsideProc, "TavelinSoundInsideThePlayback");
        g_blocksThen = g_eventsThen = 0;
        bool posted = false;
        Play(host, [&](const PlaybackTurn& t) {
            if (t.frame != 5 || posted) return;
            posted = true;
            PostMessageA(inside, WM_APP, 0, 0);
        });
        const size_t blocksThen = g_blocksThen, eventsThen = g_eventsThen;
        DestroyWindow(inside);
        if (g_previewCache && !loopWas) host.SendCommand(CMD_LOOP);
        const sound_support::Log log = sound_support::Recorded();
        REQUIRE(blocksThen > 0);
        REQUIRE(log.events.size() > eventsThen);
        CHECK(log.events[eventsThen].kind == sound_support::Event::Reset);  // cut: every block back
        if (c.closes) {
            CHECK(log.events.back().kind == sound_support::Event::Close);
            CHECK_EQ(log.events.back().blocks, log.blocks.size());  // nothing handed over after it
            CHECK_EQ(log.open, 0);
        }
        // After the cut, a ramp down at most (the sound's own thread may
        // have handed over a block between the message and the cut).
        CHECK(log.blocks.size() <= log.events[eventsThen].blocks + 1);
        CHECK(log.events[eventsThen].blocks >= blocksThen);
    }
}

namespace held {

// A device whose count the test moves: by the clock until the test holds
// it, then only as far as the test steps it. Its calls come from the
// player's threads while the test reads it, so all of it is locked.
struct Device {
    CRITICAL_SECTION lock;
    uint32_t sampleRate = 0;
    uint32_t blockFrames = 0;
    std::vector<std::vector<int16_t>> buffers;
    std::vector<uint64_t> ends;  // the count past each block while it is held; 0: free
    uint64_t queuedEnd = 0;
    double played = 0;
    double since = 0;
    bool counting = false;
    bool held = false;
    int resets = 0;
    std::vector<int16_t> left;  // every queued sample of the left channel, in order
};
Device* g_device = nullptr;

double Seconds() { return static_cast<double>(sound_support::detail::NowUs()) / 1e6; }

// Brings the count up to the clock (lock held).
void Advance(Device* d) {
    const double now = Seconds();
    if (d->counting && !d->held) d->played += (now - d->since) * d->sampleRate;
    d->since = now;
    d->played = std::min(d->played, static_cast<double>(d->queuedEnd));
    for (uint64_t& end : d->ends)
        if (end != 0 && static_cast<double>(end) <= d->played) end = 0;
}

struct Locked {
    explicit Locked(Device* d) : d(d) {
        EnterCriticalSection(&d->lock);
        Advance(d);
    }
    ~Locked() { LeaveCriticalSection(&d->lock); }
    Device* d;
};

Device* Of(SoundDevice* device) { return reinterpret_cast<Device*>(device); }

SoundDevice* Open(int32_t channels, uint32_t sampleRate, uint32_t blockFrames, int32_t blocks) {
    if (channels != 2 || g_device) return nullptr;
    auto* d = new Device();
    InitializeCriticalSection(&d->lock);
    d->sampleRate = sampleRate;
    d->blockFrames = blockFrames;
    d->buffers.assign(static_cast<size_t>(blocks), std::vector<int16_t>(size_t{blockFrames} * 2));
    d->ends.assign(static_cast<size_t>(blocks), 0);
    g_device = d;
    return reinterpret_cast<SoundDevice*>(d);
}
int16_t* Buffer(SoundDevice* device, int32_t block) { return Of(device)->buffers[static_cast<size_t>(block)].data(); }
bool Queue(SoundDevice* device, int32_t block, uint32_t frames) {
    const Locked l(Of(device));
    Device* d = l.d;
    if (!d->counting) {
        d->counting = true;
        d->since = Seconds();
    }
    const auto& buffer = d->buffers[static_cast<size_t>(block)];
    for (uint32_t i = 0; i < frames; ++i) d->left.push_back(buffer[2 * i]);
    d->queuedEnd += frames;
    d->ends[static_cast<size_t>(block)] = d->queuedEnd;
    return true;
}
bool Done(SoundDevice* device, int32_t block) {
    const Locked l(Of(device));
    return l.d->ends[static_cast<size_t>(block)] == 0;
}
bool Played(SoundDevice* device, uint64_t* frames) {
    const Locked l(Of(device));
    *frames = static_cast<uint64_t>(l.d->played);
    return true;
}
void Reset(SoundDevice* device) {
    const Locked l(Of(device));
    for (uint64_t& end : l.d->ends) end = 0;
    l.d->queuedEnd = 0;
    l.d->played = 0;
    l.d->counting = false;
    ++l.d->resets;
}
void Close(SoundDevice* device) {
    if (!device) return;
    Reset(device);
    DeleteCriticalSection(&Of(device)->lock);
    delete Of(device);
    g_device = nullptr;
}
const SoundDeviceApi kApi = {Open, Buffer, Queue, Done, Played, Reset, Close};

// Blocks the device holds now.
size_t Holding() {
    const Locked l(g_device);
    size_t n = 0;
    for (const uint64_t end : l.d->ends) n += end != 0;
    return n;
}

}  // namespace held

// The window thread held inside a playback for longer than the device's
// ring lasts (a menu open, a dialog, a long host call), while the device
// plays on: the sound's own thread keeps handing it the run's sound, so
// that nothing is heard of the hold; once it ends, the picture goes on
// with the sound, as far on as it got. The device plays a block at a time
// as the test says, and each time the test waits until the ring is full
// again, which only another thread than the one it holds can do.
WINE_TEST(AWindowThreadHeldDoesNotStarveTheSound) {
    const sound_support::UsingDevice device(&held::kApi);
    StandinHost host(SoundProject(90));
    REQUIRE(Start(host));
    int32_t heldAt = -1;
    size_t leftThen = 0, leftAfter = 0;
    int resetsMeanwhile = 0;
    bool refilled = true;
    int steps = 0;
    PlaybackTurn after{};
    after.frame = -1;
    const std::vector<PlaybackTurn> turns = Play(host, [&](const PlaybackTurn& t) {
        if (heldAt >= 0) {
            if (!t.drew || after.frame >= 0) return;
            after = t;  // the first frame drawn after the hold
            StopPlayback(g_previewPlayer);
            return;
        }
        // Past the start, where a count ahead of the time since the first
        // block is taken for a lead: this device plays as fast as it is told.
        if (!t.drew || !t.bySound || !held::g_device || t.frame < 10) return;
        heldAt = t.frame;
        {
            const held::Locked l(held::g_device);
            l.d->held = true;
            leftThen = l.d->left.size();
        }
        // 40 blocks of 20 ms: more than twice what the ring holds.
        for (; steps < 40 && refilled; ++steps) {
            {
                const held::Locked l(held::g_device);
                l.d->played = std::min<double>(l.d->played + l.d->blockFrames, static_cast<double>(l.d->queuedEnd));
                Advance(l.d);
            }
            const uint32_t began = ClockNow();
            while (!(refilled = held::Holding() == static_cast<size_t>(kSoundBlocks)) && ClockNow() - began < 20000)
                Sleep(1);
        }
        const held::Locked l(held::g_device);
        l.d->held = false;
        leftAfter = l.d->left.size();
        resetsMeanwhile = l.d->resets;
    });
    REQUIRE(heldAt >= 0);
    CHECK(refilled);  // false: the ring stayed short for 20 s, nothing fed it
    CHECK_EQ(steps, 40);
    REQUIRE(held::g_device != nullptr);
    {
        const held::Locked l(held::g_device);
        CHECK_EQ(resetsMeanwhile, 0);
        // What it was handed meanwhile is the run's sound going on, frame
        // after frame, each frame's samples whole.
        int frame = -1, samples = 0, joins = 0;
        bool inOrder = true;
        for (size_t i = leftThen; i < leftAfter; ++i) {
            const int f = l.d->left[i] / 8;
            if (frame >= 0 && f != frame) {
                // The first frame is only its end.
                inOrder = inOrder && f == frame + 1 && (joins++ == 0 || samples == 1470);
                samples = 0;
            }
            frame = f;
            ++samples;
        }
        CHECK(inOrder);
        CHECK(leftAfter - leftThen >= size_t{40} * 882);
    }
    // The first frame drawn after the hold is the one the sound had got to
    // (24 frames' sound were played meanwhile).
    CHECK(after.bySound);
    CHECK(after.frame >= heldAt + 22);
    if (after.frame < heldAt + 22) std::printf("  held at frame %d, drawn after it: %d\n", heldAt, after.frame);
    CHECK(turns.size() >= 2);
    CloseSound(g_previewPlayer->sound);
}
