// The shuttle as a user drives it, by J, K and L sent to the window: a
// 120-frame run at 60 fps cached at 1280 x 720, 48 kHz stereo, fitted into a
// 960 x 540 video area, repeat on.
//
// 1. Ten passes at -1x (J once from a stop), 2x (L twice) and 4x (L three
//    times), each counted from the first seam at that speed and ended by K:
//    frames drawn and dropped, the drops of each pass, the lateness of the
//    frames the clock paced, how many frames a second were shown and how
//    long the ten passes took beside their ideal. The schedule does not
//    show every 2nd or 4th frame: each frame has its own period at the
//    speed (8.3 ms at 2x, 4.2 ms at 4x) and is dropped when that period is
//    over before it could be drawn. While the sound leads (-1x, 2x) the
//    device's count names the frame due; 4x is silent and paced by the clock.
// 2. During a forward playback at 1x, J posted at a random moment, as a key
//    comes from the keyboard, then L during the backward playback that
//    follows: from the message to the first frame drawn the new way, and to
//    the new way's first sample handed to the sound device.
//
// The sound plays on the system's device (tools/wine-run.sh gives it a null
// sink where there is no sound card), through a wrapper that notes when each
// block was handed over. Figures only: never fails on speed.
#include "bench/wine/bench_support.h"
#include "cache/preview_cache.h"
#include "host/standin_host.h"
#include "host_api/setting_keys.h"
#include "playback/playback_observer.h"
#include "playback/player.h"
#include "playback/sound_device.h"
#include "playback/sound_output.h"
#include "playback/view_geometry.h"
#include "plugin/entry.h"
#include "plugin/resource_ids.h"
#include "plugin/window.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::NowMs;
using bench::Percentile;
using bench::Spread;
using bench::LoadAverage;

constexpr int kFrames = 120;
constexpr int kFps = 60;
constexpr int kSamplesPerFrame = 800;  // 48 kHz
constexpr int kPasses = 10;
constexpr int kTurnabouts = 30;  // of J, and as many of L
// A press comes this long after the previous one's new way was on the screen.
constexpr int kLeastPauseMs = 150;
constexpr int kMostPauseMs = 650;

// --- The system's device, each block's hand-over noted -------------------------------

struct Block {
    double at = 0;        // the performance counter, in ms, once the device had taken it
    int epoch = 0;        // opens, resets and closes before it
    uint64_t device = 0;  // the device's count at its first frame: frames handed over since the reset
    uint32_t frames = 0;
};

struct Recording {
    std::vector<Block> blocks;
    int epoch = 0;
    uint64_t handed = 0;
    uint32_t sampleRate = 0;
    int32_t channels = 0;
    int opens = 0;
};

Recording g_rec;
const SoundDeviceApi* g_system = nullptr;

void NewEpoch() {
    ++g_rec.epoch;
    g_rec.handed = 0;
}

SoundDevice* RecOpen(int32_t channels, uint32_t sampleRate, uint32_t blockFrames, int32_t blocks) {
    SoundDevice* device = g_system->open(channels, sampleRate, blockFrames, blocks);
    if (!device) return nullptr;
    g_rec.sampleRate = sampleRate;
    g_rec.channels = channels;
    ++g_rec.opens;
    NewEpoch();
    return device;
}

int16_t* RecBuffer(SoundDevice* device, int32_t block) { return g_system->buffer(device, block); }

bool RecQueue(SoundDevice* device, int32_t block, uint32_t frames) {
    if (!g_system->queue(device, block, frames)) return false;
    g_rec.blocks.push_back({NowMs(), g_rec.epoch, g_rec.handed, frames});
    g_rec.handed += frames;
    return true;
}

bool RecDone(SoundDevice* device, int32_t block) { return g_system->done(device, block); }
bool RecPlayed(SoundDevice* device, uint64_t* frames) { return g_system->played(device, frames); }

void RecReset(SoundDevice* device) {
    g_system->reset(device);
    NewEpoch();
}

void RecClose(SoundDevice* device) {
    g_system->close(device);
    NewEpoch();
}

const SoundDeviceApi kRecording = {RecOpen, RecBuffer, RecQueue, RecDone, RecPlayed, RecReset, RecClose};

// A key as the keyboard gives it: posted to the window, a first press (no
// auto-repeat), then its release. From the presser's thread, which leaves
// the host to the window thread.
void PostKeyPress(HWND window, int key) {
    PostMessageA(window, WM_KEYDOWN, static_cast<WPARAM>(key), 1);
    PostMessageA(window, WM_KEYUP, static_cast<WPARAM>(key), static_cast<LPARAM>(0xC0000001u));
}

// K is posted as a message, which leaves the thread's key state alone; were
// it noted as held, J and L would step instead of shuttling.
void NoKeysHeld() {
    BYTE state[256];
    GetKeyboardState(state);
    for (int k : {VK_SHIFT, VK_LSHIFT, VK_CONTROL, VK_LCONTROL, static_cast<int>('K')}) state[k] = 0;
    SetKeyboardState(state);
}

int Direction(double speed) { return speed < 0 ? -1 : 1; }

// --- 1. Ten passes at a speed ------------------------------------------------------------

struct Speed {
    const char* name;
    int key;      // pressed `presses` times from the run's first frame, stopped
    int presses;
    double speed;
};

// How a turn's frame follows the last turn's, going `way`: on (the same frame
// or further), a step back against the way, or round a seam to the run's
// other end.
enum class Step { On, Back, Seam };

Step StepOf(int32_t previous, int32_t frame, int way) {
    const int32_t step = (frame - previous) * way;
    if (step < -kFrames / 2) return Step::Seam;
    return step < 0 ? Step::Back : Step::On;
}

struct PassFigures {
    int drawn = 0, dropped = 0;
    int bySound = 0;     // drawn turns whose frame the device's count named
    int unreported = 0;  // frames of a pass that had no turn (passed over at a seam)
    std::vector<int> drops;         // of each pass
    std::vector<double> lateness;   // drawn turns the clock paced: from the frame's due time to its drawing
    std::vector<double> drawing;    // each drawn turn's drawing, ms
    double firstAt = 0, endAt = 0;  // the first turn of the first pass, and of the one after the last
    int passes = 0;
    // The whole playback, its start and the presses included: turns a step
    // against the way, in ms from its first turn.
    std::vector<double> backs;
    bool timedOut = false;
};

struct PassRun {
    standin::StandinHost* host = nullptr;
    Speed s{};
    int presses = 1;         // sent so far (the first starts the playback)
    double pressedAt = 0;    // the speed when the last press was posted
    bool pressing = false;
    double startedAt = NAN;  // the playback's first turn
    bool any = false;        // a turn came before
    int32_t previous = 0;    // the frame of the last turn
    int pass = 0;            // 0: the speed not reached, or its first seam not yet
    std::vector<bool> seen;  // the frames of this pass that had a turn
    bool ending = false;
    double deadline = 0;
    PassFigures f;
} g_passes;

void EndPasses(PassRun& r, double now) {
    r.f.endAt = now;
    r.ending = true;
    r.host->PostKey('K');
}

void WatchPasses(const PlaybackTurn& turn) {
    PassRun& r = g_passes;
    if (r.ending) return;
    const double now = NowMs();
    if (std::isnan(r.startedAt)) r.startedAt = now;
    const double speed = g_previewPlayer->speed;
    if (r.pressing && speed != r.pressedAt) r.pressing = false;
    if (!r.pressing && speed != r.s.speed && r.presses < r.s.presses) {
        r.pressedAt = speed;
        r.pressing = true;
        ++r.presses;
        r.host->PostKey(r.s.key);
    }
    const Step step = r.any ? StepOf(r.previous, turn.frame, Direction(speed)) : Step::On;
    if (step == Step::Back) r.f.backs.push_back(now - r.startedAt);
    r.any = true;
    r.previous = turn.frame;
    if (now > r.deadline) {
        r.f.timedOut = true;
        EndPasses(r, now);
        return;
    }
    // The passes are counted from the first seam at the speed: the start of
    // a playback, and a change of speed, are not what is measured.
    if (speed != r.s.speed || r.pressing) return;
    if (step == Step::Seam) {
        if (r.pass > 0) r.f.unreported += static_cast<int>(std::count(r.seen.begin(), r.seen.end(), false));
        if (r.pass == kPasses) {
            EndPasses(r, now);
            return;
        }
        if (r.pass == 0) r.f.firstAt = now;
        ++r.pass;
        r.seen.assign(kFrames, false);
        r.f.drops.push_back(0);
    }
    if (r.pass == 0) return;
    const int32_t slot = turn.frame - g_previewCache->firstFrame;
    if (slot >= 0 && slot < kFrames) r.seen[static_cast<size_t>(slot)] = true;
    if (turn.late) {
        ++r.f.dropped;
        ++r.f.drops.back();
    } else if (turn.drew) {
        ++r.f.drawn;
        r.f.drawing.push_back(static_cast<double>(static_cast<int32_t>(turn.drawn - turn.began)));
        if (turn.bySound) ++r.f.bySound;
        else r.f.lateness.push_back(static_cast<double>(static_cast<int32_t>(turn.began - turn.target)));
    }
}

PassFigures PlayPasses(standin::StandinHost& host, const Speed& s) {
    host.SendKey(VK_HOME);
    host.Pump();
    NoKeysHeld();
    g_passes = PassRun{};
    g_passes.host = &host;
    g_passes.s = s;
    // Ten passes at the slowest speed take 20 s; a machine that cannot keep
    // up is stopped rather than waited for.
    g_passes.deadline = NowMs() + 60000;
    g_playbackObserver = WatchPasses;
    host.SendKey(s.key);
    g_playbackObserver = nullptr;
    host.PumpFor(200);
    NoKeysHeld();
    PassFigures f = g_passes.f;
    f.passes = g_passes.pass;
    return f;
}

// --- 2. Turning about ----------------------------------------------------------------------

struct Turnabout {
    int key = 0;
    double posted = 0;             // before the message was posted
    double handled = NAN;          // once the window had handled it
    double drawn = NAN;            // the first frame of the new way drawn
    double handed = NAN;           // that way's first sample with the device
    double speedAfter = 0;
    int32_t frameAtKey = 0;        // shown when the key was handled
    int32_t firstFrame = 0;        // the first drawn after it
    int soundEpoch = -1;           // the device's count the first sample has, in that epoch
    int64_t soundCount = -1;
};

struct Turnabouts {
    HWND window = nullptr;
    HANDLE ready = nullptr;        // the next press may come
    std::atomic<bool> over{false};
    std::atomic<int> posted{0};    // presses posted (the thread writes each one's time first)
    int handled = 0;
    int done = 0;                  // presses whose new way was drawn
    bool started = false;
    bool ending = false;
    double deadline = 0;
    std::vector<Turnabout> presses;
    bool any = false;
    int32_t previous = 0;          // the frame of the last turn
    std::vector<double> backs;     // turns a step against the way, in ms after the last key's handling
    standin::StandinHost* host = nullptr;
} g_turns;

WNDPROC g_hostProcedure = nullptr;

// The host's window procedure, and after a J or L it posted: what the key
// did, read at once (the sound's spans before the loop plays any of them).
LRESULT CALLBACK AfterKeys(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = CallWindowProcA(g_hostProcedure, window, message, wParam, lParam);
    Turnabouts& t = g_turns;
    // (The first L, sent, returns only when its playback has ended.)
    if (message != WM_KEYDOWN || (wParam != 'J' && wParam != 'L') || t.handled >= t.posted.load() ||
        !g_previewPlayer->playing)
        return result;
    Turnabout& p = t.presses[static_cast<size_t>(t.handled++)];
    p.handled = NowMs();
    p.speedAfter = g_previewPlayer->speed;
    p.frameAtKey = g_previewPlayer->currentFrame;
    // The new way's first sample: the start of its first span the picture follows.
    const SpanHistory& spans = g_previewPlayer->sound.spans;
    for (int32_t i = 0; i < spans.count; ++i) {
        const SoundSpan& span = spans.spans[(spans.first + i) % kSpanHistory];
        if (span.picture && !span.tail && span.direction == Direction(p.speedAfter) &&
            (p.soundCount < 0 || span.startCount < p.soundCount)) {
            p.soundCount = span.startCount;
            p.soundEpoch = g_rec.epoch;
        }
    }
    return result;
}

void EndTurnabouts(Turnabouts& t) {
    t.ending = true;
    t.over = true;
    t.host->PostKey('K');
}

void WatchTurnabouts(const PlaybackTurn& turn) {
    Turnabouts& t = g_turns;
    if (t.ending) return;
    if (!t.started) {
        t.started = true;  // playing forward at 1x: the first J may come
        SetEvent(t.ready);
    }
    if (NowMs() > t.deadline) {
        EndTurnabouts(t);
        return;
    }
    if (t.any && t.handled > 0 &&
        StepOf(t.previous, turn.frame, Direction(g_previewPlayer->speed)) == Step::Back)
        t.backs.push_back(NowMs() - t.presses[static_cast<size_t>(t.handled - 1)].handled);
    t.any = true;
    t.previous = turn.frame;
    if (t.done >= t.handled || !turn.drew || turn.late) return;
    Turnabout& p = t.presses[static_cast<size_t>(t.done++)];
    p.drawn = NowMs();
    p.firstFrame = turn.frame;
    if (t.done == static_cast<int>(t.presses.size())) EndTurnabouts(t);
    else SetEvent(t.ready);
}

// Posts the presses, J and L in turn, each a random while after the last
// one's new way was drawn, so that each falls at its own point in a frame.
void PressAtRandom() {
    Turnabouts& t = g_turns;
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> pause(kLeastPauseMs, kMostPauseMs);
    for (size_t i = 0; i < t.presses.size(); ++i) {
        if (WaitForSingleObject(t.ready, 30000) != WAIT_OBJECT_0 || t.over.load()) return;
        Sleep(static_cast<DWORD>(pause(random)));
        if (t.over.load()) return;
        t.presses[i].posted = NowMs();
        t.posted.store(static_cast<int>(i) + 1);
        PostKeyPress(t.window, t.presses[i].key);
    }
}

// The block holding the device's count `count` of epoch `epoch`.
const Block* BlockOf(int epoch, int64_t count) {
    for (const Block& b : g_rec.blocks)
        if (b.epoch == epoch && count >= static_cast<int64_t>(b.device) &&
            count < static_cast<int64_t>(b.device + b.frames))
            return &b;
    return nullptr;
}

std::vector<Turnabout> TurnAbout(standin::StandinHost& host) {
    host.SendKey(VK_HOME);
    host.Pump();
    NoKeysHeld();
    Turnabouts& t = g_turns;
    t.host = &host;
    t.window = host.Window();
    t.ready = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    for (int i = 0; i < 2 * kTurnabouts; ++i) t.presses.push_back(Turnabout{i % 2 == 0 ? 'J' : 'L'});
    t.deadline = NowMs() + 90000;
    g_hostProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(t.window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AfterKeys)));
    std::thread presser(PressAtRandom);
    g_playbackObserver = WatchTurnabouts;
    host.SendKey('L');  // forward at 1x, until the last turnabout's K
    g_playbackObserver = nullptr;
    t.over = true;
    SetEvent(t.ready);
    presser.join();
    // A press the hang guard cut short, still queued, would start a
    // playback that loops for ever.
    MSG left;
    while (PeekMessageA(&left, t.window, WM_KEYDOWN, WM_KEYUP, PM_REMOVE)) {
    }
    SetWindowLongPtrA(t.window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_hostProcedure));
    CloseHandle(t.ready);
    host.PumpFor(200);
    NoKeysHeld();
    std::vector<Turnabout> presses(t.presses.begin(), t.presses.begin() + t.done);
    for (Turnabout& p : presses)
        if (const Block* b = BlockOf(p.soundEpoch, p.soundCount)) p.handed = b->at - p.posted;
    return presses;
}

// --- The figures -----------------------------------------------------------------------------

void Row(const char* what, const std::vector<std::string>& cells) {
    std::printf("  %-40s", what);
    for (const std::string& c : cells) std::printf(" %-17s", c.c_str());
    std::printf("\n");
}

std::string Text(const char* format, double a) {
    char text[64];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

std::string Text(const char* format, double a, double b) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// How many, and when (the first dozen).
std::string Times(const std::vector<double>& at, const char* since) {
    std::string text = std::to_string(at.size());
    if (at.empty()) return text;
    text += " (ms " + std::string(since) + ":";
    for (size_t i = 0; i < at.size() && i < 12; ++i) text += " " + std::to_string(static_cast<int>(at[i]));
    return text + (at.size() > 12 ? " ...)" : ")");
}

void PrintPasses(const std::vector<Speed>& speeds, const std::vector<PassFigures>& figures) {
    const double period = 1000.0 / kFps;
    std::printf("\n1. Ten passes at each speed, repeat on (counted from the first seam at the speed; K after the "
                "tenth)\n");
    std::vector<std::string> cells;
    for (const Speed& s : speeds) cells.push_back(s.name);
    Row("", cells);
    cells.clear();
    for (const Speed& s : speeds) cells.push_back(Text("%.2f", period / std::fabs(s.speed)));
    Row("a frame's period at the speed, ms", cells);
    cells.clear();
    for (const PassFigures& f : figures) cells.push_back(Text("%.0f / %.0f", f.bySound, f.drawn - f.bySound));
    Row("drawn by the sound's count / the clock", cells);
    cells.clear();
    for (const PassFigures& f : figures) cells.push_back(Text("%.0f / %.0f", f.drawn, f.dropped));
    Row("drawn / dropped (late)", cells);
    cells.clear();
    for (const PassFigures& f : figures) {
        const double all = f.drawn + f.dropped + f.unreported;
        cells.push_back(Text("%.1f%%", all > 0 ? 100.0 * f.dropped / all : 0.0));
    }
    Row("  dropped, of the frames", cells);
    cells.clear();
    for (const PassFigures& f : figures) cells.push_back(Text("%.0f", f.unreported));
    Row("  passed over at a seam, no turn", cells);
    cells.clear();
    for (const PassFigures& f : figures)
        cells.push_back(f.lateness.empty() ? std::string("-")
                                           : Text("%.0f / %.0f", Percentile(f.lateness, 0.5),
                                                  Percentile(f.lateness, 0.95)));
    Row("lateness ms p50 / p95 (the clock's)", cells);
    cells.clear();
    for (const PassFigures& f : figures)
        cells.push_back(Text("%.0f / %.0f", Percentile(f.drawing, 0.5), Percentile(f.drawing, 0.95)));
    Row("drawing a frame, ms p50 / p95", cells);
    cells.clear();
    for (size_t i = 0; i < speeds.size(); ++i) {
        const PassFigures& f = figures[i];
        const double length = f.endAt - f.firstAt;
        cells.push_back(Text("%.1f (of %.0f)", length > 0 ? f.drawn * 1000.0 / length : 0.0,
                             kFps * std::fabs(speeds[i].speed)));
    }
    Row("frames shown a second (of all)", cells);
    cells.clear();
    for (size_t i = 0; i < speeds.size(); ++i) {
        const PassFigures& f = figures[i];
        const double ideal = kPasses * kFrames * period / std::fabs(speeds[i].speed);
        cells.push_back(Text("%.0f (%+.0f)", f.endAt - f.firstAt, f.endAt - f.firstAt - ideal));
    }
    Row("the passes, ms (beside the ideal)", cells);
    for (size_t i = 0; i < speeds.size(); ++i) {
        std::string drops;
        for (int d : figures[i].drops) drops += " " + std::to_string(d);
        std::printf("  drops of each pass at %-14s%s%s\n", speeds[i].name, drops.c_str(),
                    figures[i].passes < kPasses ? "  (fewer passes than wanted)" : "");
        if (figures[i].timedOut) std::printf("    stopped by the hang guard\n");
    }
    for (size_t i = 0; i < speeds.size(); ++i)
        std::printf("  frames drawn a step back against the way at %-14s %s\n", speeds[i].name,
                    Times(figures[i].backs, "after the playback's first turn").c_str());
    std::printf("  Expected: every frame has its own period at the speed and is drawn unless that period is over\n"
                "  first; a pass at 2x or 4x does not pick every 2nd or 4th frame. At 4x (silent, by the clock) a\n"
                "  period is %.1f ms: a drawing and a wait's overshoot longer than that drop frames, by design.\n"
                "  While the sound leads (-1x, 2x), the frame due is the one the device's count is in, and it is\n"
                "  due when it is drawn (no lateness); a count that moves in steps longer than a frame's period\n"
                "  passes frames over. A frame drawn a step back against the way is a visible stutter.\n",
                period / 4);
}

void PrintTurnabouts(const std::vector<Turnabout>& presses, const std::vector<double>& backs) {
    std::printf("\n2. Turning about during a 1x playback (J forward, L backward; posted as the keyboard posts them,\n"
                "   %d to %d ms after the last turn's new way was drawn; a frame lasts %.1f ms)\n",
                kLeastPauseMs, kMostPauseMs, 1000.0 / kFps);
    for (const int key : {'J', 'L'}) {
        std::vector<double> handled, drawn, handed;
        int nextFrame = 0, wrongWay = 0, count = 0;
        for (const Turnabout& p : presses) {
            if (p.key != key) continue;
            ++count;
            handled.push_back(p.handled - p.posted);
            drawn.push_back(p.drawn - p.posted);
            if (!std::isnan(p.handed)) handed.push_back(p.handed);
            const int way = key == 'J' ? -1 : 1;
            if (p.speedAfter != way) ++wrongWay;
            // One frame on the new way, or round the seam to the run's other end.
            const int step = ((p.firstFrame - p.frameAtKey) * way + kFrames) % kFrames;
            if (step == 1) ++nextFrame;
        }
        std::printf("   %c during a playback %s (%d):\n", key, key == 'J' ? "forward" : "backward", count);
        std::printf("     the key handled (the way turned, the sound restarted)  %s\n",
                    Spread(handled, "ms", true).c_str());
        std::printf("     the first frame the new way drawn                     %s\n",
                    Spread(drawn, "ms", true).c_str());
        std::printf("     the new way's first sample handed to the device       %s\n",
                    Spread(handed, "ms", true).c_str());
        std::printf("     that first frame was the next one the new way in %d of %d (else frames passed over)\n",
                    nextFrame, count);
        if (wrongWay) std::printf("     not at 1x the new way after the key: %d\n", wrongWay);
    }
    std::printf("   frames drawn a step back against the way   %s\n", Times(backs, "after the last key's handling").c_str());
    if (presses.size() < 2 * static_cast<size_t>(kTurnabouts))
        std::printf("   only %zu of %d presses drawn: stopped by the hang guard\n", presses.size(), 2 * kTurnabouts);
    std::printf("   Expected: the new way's first frame is due a frame period after the frame shown at the key, by\n"
                "   the clock from the key's handling, or when the device's count has played that frame's sound.\n");
}

}  // namespace

int main() {
    standin::StandinHost host(bench::Project720(kFrames, kFps, kSamplesPerFrame));
    host.Attach(GetFilterTableRecord());
    host.SetSetting(setting_keys::kUseMemory, 1024);
    host.SetSetting(setting_keys::kViewSize, kViewFit);
    host.SetSetting(setting_keys::kPlayMode, 0);
    host.SetSetting(setting_keys::kPlayLoop, 1);
    host.SetSetting(setting_keys::kPlayBounce, 0);
    if (!host.Start()) {
        std::printf("shuttle: the host did not start: %s\n", host.Error().c_str());
        return 1;
    }
    host.ResizeClient(960, 540 + kBandHeight);
    const std::string load = LoadAverage();
    if (!bench::LoadWholeRun(host)) return 1;
    if (g_previewCache->loadedCount.load() != kFrames) {
        std::printf("shuttle: loaded %u frames, not %d\n", g_previewCache->loadedCount.load(), kFrames);
        return 1;
    }
    const SIZE client = host.ClientSize();
    std::printf("shuttle: %d frames of %dx%d at %d fps, %d Hz stereo, client %ldx%ld at WindowSize, repeat on\n",
                kFrames, g_previewCache->video->width, g_previewCache->video->height, kFps, kSamplesPerFrame * kFps,
                client.cx, client.cy);
    std::printf("  a shared machine (load average %s at the start): figures vary from run to run\n", load.c_str());

    g_system = g_soundDevice;
    if (g_system) g_soundDevice = &kRecording;

    const std::vector<Speed> speeds = {
        {"-1x (J)", 'J', 1, -1.0},
        {"2x (L, L)", 'L', 2, 2.0},
        {"4x (L, L, L)", 'L', 3, 4.0},
    };
    std::vector<PassFigures> figures;
    for (const Speed& s : speeds) figures.push_back(PlayPasses(host, s));
    if (g_rec.opens > 0)
        std::printf("  the system's device: %u Hz, %d channels, blocks of %u ms\n", g_rec.sampleRate, g_rec.channels,
                    kSoundBlockMs);
    else
        std::printf("  no sound device opened: every speed paced by the clock, no sample timed\n");
    PrintPasses(speeds, figures);
    std::fflush(stdout);

    const std::vector<Turnabout> presses = TurnAbout(host);
    PrintTurnabouts(presses, g_turns.backs);

    g_soundDevice = g_system;
    host.SendExit();
    return 0;
}
