// Moving through a cached run by hand, end to end: real mouse, key and wheel
// messages reach the plug-in's window through the stand-in host, and the
// window is read back. For every frame the hand chooses, the picture on the
// screen is the cached slot's, the bar's red line stands at the frame's
// column and the title names the frame. During a playback the loop goes on
// from the frame chosen: its turns and sound are checked through the loop's
// observer and a sound device of the test's own, and every action during a
// playback is posted from inside the loop, at a turn, never raced.
#include "cache/preview_cache.h"
#include "host/standin_host.h"
#include "host_api/plugin_window.h"
#include "playback/display.h"
#include "playback/playback_observer.h"
#include "playback/player.h"
#include "playback/schedule.h"
#include "playback/sound_stream.h"
#include "playback/view_geometry.h"
#include "plugin/entry.h"
#include "plugin/resource_ids.h"
#include "plugin/settings.h"
#include "plugin/window.h"
#include "tests/wine/picture_checks.h"
#include "tests/wine/playback_watch.h"
#include "tests/wine/sound_support.h"
#include "tests/wine/storm_support.h"
#include "tests/wine/wine_test.h"

#include <windows.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using playback_watch::FindHeard;
using playback_watch::HeardLeft;
using playback_watch::Watch;
using playback_watch::Watching;
using standin::Bgr;
using standin::Project;
using standin::StandinHost;

// 160 frames of 80 x 60 (cached at 84 x 64), loaded from frame 30: the
// default 4 MiB holds 260 pictures, so the run is frames 30 to 159, more than
// a bar of 100 columns has and fewer than one of 640.
constexpr int kFrames = 160;
constexpr int kFirst = 30;
constexpr int kLast = kFrames - 1;

Project SeekProject() {
    Project p;
    p.frameCount = kFrames;
    p.width = 80;
    p.height = 60;
    p.cursor = kFirst;
    return p;
}

// Started, at "100%" (a picture is its slot, pixel for pixel), in a client of
// width x 200; a run loaded unless `load` is false.
bool Start(StandinHost& host, int width = 640, bool load = true) {
    host.Attach(GetFilterTableRecord());
    wine_test::PresetSettings(host);
    picture_checks::CheckEveryPlaybackPicture(80, 60);  // the project's frames
    if (!host.Start()) return false;
    host.SendCommand(CMD_VIEW_100);
    host.ResizeClient(width, 200);
    if (load && !storm::LoadRun(host)) return false;
    host.Pump();
    return true;
}

int Height(const StandinHost& host) { return static_cast<int>(host.ClientSize().cy); }
int Width(const StandinHost& host) { return static_cast<int>(host.ClientSize().cx); }
int BarRow(const StandinHost& host) { return Height(host) - 1; }

// The frame a press or drag at x shows, by the bar's own mapping.
int FrameAt(const StandinHost& host, int x) {
    const PreviewCache& cache = *g_previewCache;
    int32_t frame = -1;
    SeekFrameAtColumn(x, host.GetProject().frameCount, Width(host), cache.firstFrame, cache.loadedCount.load(),
                      &frame);
    return frame;
}

// What the window shows against frame `frame`: empty when every pixel of
// the picture is the host's frame as the cache samples it (whether the
// store keeps it raw or compressed), the red line stands at its column and
// nowhere beside it, and the title names it.
std::string ShownMismatch(const StandinHost& host, int frame) {
    const PreviewPlayer& player = *g_previewPlayer;
    if (player.currentFrame != frame) return "the current frame is " + std::to_string(player.currentFrame);
    const Project project = host.GetProject();
    const std::string picture = picture_checks::DrawnMismatch(host.CaptureClient(), frame, project.width, project.height);
    if (!picture.empty()) return picture;
    const int count = host.GetProject().frameCount;
    const int line = BarColumnOf(frame, count, Width(host));
    const Bgr red{0, 0, 255};
    for (int row : {Height(host) - 2, Height(host) - 1}) {
        if (line < Width(host) && host.ClientPixel(line, row) != red)
            return "no red line at column " + std::to_string(line) + ", row " + std::to_string(row);
        for (int x : {line - 1, line + 1})
            if (x >= 0 && x < Width(host) && host.ClientPixel(x, row) == red)
                return "red beside the line, at column " + std::to_string(x);
    }
    const std::string number = "] [" + std::to_string(frame + 1) + "/" + std::to_string(count) + "]";
    if (host.Title().find(number) == std::string::npos) return "the title \"" + host.Title() + "\"";
    return "";
}

void Press(StandinHost& host, int x, int y) { host.SendMouse(WM_LBUTTONDOWN, x, y, MK_LBUTTON); }
void Move(StandinHost& host, int x, int y) { host.SendMouse(WM_MOUSEMOVE, x, y, MK_LBUTTON); }
void Release(StandinHost& host, int x, int y) { host.SendMouse(WM_LBUTTONUP, x, y); }

bool Captured(const StandinHost& host) { return GetCapture() == host.Window(); }

bool HasRun() { return g_previewCache && g_previewCache->loadedCount.load() > 0; }

WINE_TEST(APressOnTheBandShowsTheFrameUnderThePointer) {
    StandinHost host(SeekProject());
    REQUIRE(Start(host));
    REQUIRE(g_previewCache->firstFrame == kFirst && g_previewCache->loadedCount == uint32_t{kFrames - kFirst});
    // 640 columns: more columns than frames. 100 columns: several frames to each.
    for (int width : {640, 100}) {
        host.ResizeClient(width, 200);
        const int w = Width(host);
        const int h = Height(host);
        wine_test::Note note(std::to_string(w) + " columns");
        REQUIRE(w == width);
        struct Point {
            int x, y;
        };
        // The bar's rows across the whole width, the band's rows left of the buttons.
        const Point points[] = {{0, h - 1}, {w / 3, h - 2}, {w - 1, h - 1}, {w / 2, h - 1},
                                {3, h - 32}, {w - 3 * kButtonStep - 1, h - 20}};
        for (const Point& p : points) {
            wine_test::Note at("press at " + std::to_string(p.x) + "," + std::to_string(p.y));
            const int want = FrameAt(host, p.x);
            if (w == 640 && p.x == 0) CHECK_EQ(want, kFirst);  // frame 0's column: the run's first
            if (w == 640 && p.x == w - 1) CHECK_EQ(want, kLast);
            Press(host, p.x, p.y);
            CHECK(Captured(host));
            CHECK_EQ(ShownMismatch(host, want), std::string());
            Release(host, p.x, p.y);
            CHECK(!Captured(host));
            CHECK(!g_previewPlayer->scrubbing);
        }
    }
    // The video area and the buttons' part of the band are not the bar's.
    host.ResizeClient(640, 200);
    host.SendKey(VK_END);
    for (const POINT p : {POINT{10, 10}, POINT{320, Height(host) - 33}, POINT{640 - 40, Height(host) - 20},
                          POINT{640 - 2, Height(host) - 4}}) {
        wine_test::Note at("press at " + std::to_string(p.x) + "," + std::to_string(p.y));
        Press(host, p.x, p.y);
        CHECK(!Captured(host));
        Release(host, p.x, p.y);
        CHECK_EQ(g_previewPlayer->currentFrame, kLast);
    }
}

WINE_TEST(ADragScrubsAndReachesTheRunsEndsPastTheWindowsEdges) {
    StandinHost host(SeekProject());
    REQUIRE(Start(host));
    const int y = BarRow(host);
    Press(host, 200, y);
    CHECK_EQ(GetCursor(), LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_SIZEWE)));
    struct Step {
        int x;
        int want;  // 0: by the bar's mapping
    };
    const Step steps[] = {{300, 0}, {450, 0}, {-50, kFirst}, {900, kLast}, {639, kLast}, {320, 0}, {100, 0}};
    for (const Step& s : steps) {
        wine_test::Note at("move to " + std::to_string(s.x));
        Move(host, s.x, s.x < 0 || s.x > 639 ? y + 40 : y);  // off the band too: the drag holds
        CHECK_EQ(ShownMismatch(host, s.want ? s.want : FrameAt(host, s.x)), std::string());
    }
    Release(host, 100, y);
    CHECK(!Captured(host));
    const int shown = g_previewPlayer->currentFrame;
    CHECK_EQ(shown, FrameAt(host, 100));
    host.SendMouse(WM_MOUSEMOVE, 500, y);  // no button: nothing to scrub
    CHECK_EQ(g_previewPlayer->currentFrame, shown);
}

WINE_TEST(ABurstOfMovesDrawsOnlyTheLatest) {
    StandinHost host(SeekProject());
    REQUIRE(Start(host));
    const int y = BarRow(host);
    Press(host, 300, y);
    // What one move that draws costs the host, in frame count asks.
    host.ResetCounts();
    Move(host, 340, y);
    const int perDraw = host.Counts().frameCount;
    REQUIRE(FrameAt(host, 340) != FrameAt(host, 300));
    REQUIRE(perDraw > 1);  // the move's own ask, and the drawing's
    host.ResetCounts();
    for (int x = 341; x <= 380; ++x) host.PostMouse(WM_MOUSEMOVE, x, y, MK_LBUTTON);
    host.Pump();
    CHECK_EQ(host.Counts().frameCount, perDraw);  // one draw for forty moves
    CHECK_EQ(ShownMismatch(host, FrameAt(host, 380)), std::string());
    Release(host, 380, y);
}

WINE_TEST(TheDragEndsWhenTheMouseIsTakenAway) {
    StandinHost host(SeekProject());
    REQUIRE(Start(host));
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "TavelinSeekOther";
    RegisterClassA(&wc);
    HWND other = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance,
                                 nullptr);
    REQUIRE(other != nullptr);
    const int y = BarRow(host);
    for (int way = 0; way < 2; ++way) {
        wine_test::Note note(way == 0 ? "another window takes the mouse" : "the mouse is let go");
        Press(host, 300, y);
        REQUIRE(g_previewPlayer->scrubbing);
        if (way == 0) SetCapture(other);
        else ReleaseCapture();
        host.Pump();
        CHECK(!g_previewPlayer->scrubbing);
        const int shown = g_previewPlayer->currentFrame;
        Move(host, 50, y);
        CHECK_EQ(g_previewPlayer->currentFrame, shown);
        Release(host, 50, y);
        ReleaseCapture();
    }
    DestroyWindow(other);
}

// The pointer comes to (x, y) as the system brings it: the cursor moves
// there, WM_SETCURSOR is sent (which the host hands to the hook and then
// answers with its class's arrow), then the mouse message. The cursor after
// each of the two.
struct Cursors {
    HCURSOR afterSetCursor;
    HCURSOR afterMessage;
};
Cursors PointerAt(StandinHost& host, int x, int y, UINT message = WM_MOUSEMOVE, WPARAM keys = 0) {
    POINT screen{x, y};
    ClientToScreen(host.Window(), &screen);
    SetCursorPos(screen.x, screen.y);
    host.Send(WM_SETCURSOR, reinterpret_cast<WPARAM>(host.Window()), MAKELPARAM(HTCLIENT, message));
    const HCURSOR set = GetCursor();
    host.SendMouse(message, x, y, keys);
    return Cursors{set, GetCursor()};
}

WINE_TEST(TheCursorShowsWhereTheBandCanBeDraggedAndNeverPassesThroughTheArrow) {
    StandinHost host(SeekProject());
    REQUIRE(Start(host, 640, false));
    const HCURSOR arrow = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    const HCURSOR drag = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_SIZEWE));
    const int y = BarRow(host);
    struct Point {
        const char* what;
        int x, y;
        UINT message;
        WPARAM keys;
        bool loaded;
        HCURSOR want;
    };
    const Point points[] = {
        {"the bar, nothing cached: nothing to drag", 300, y, WM_MOUSEMOVE, 0, false, arrow},
        {"the bar", 300, y, WM_MOUSEMOVE, 0, true, drag},
        {"the band left of the buttons", 20, y - 20, WM_MOUSEMOVE, 0, true, drag},
        {"the video area", 300, 20, WM_MOUSEMOVE, 0, true, arrow},
        {"the bar again", 100, y - 1, WM_MOUSEMOVE, 0, true, drag},
        {"a press on the bar", 200, y, WM_LBUTTONDOWN, MK_LBUTTON, true, drag},
    };
    for (const Point& p : points) {
        wine_test::Note note(p.what);
        if (p.loaded && !HasRun()) REQUIRE(storm::LoadRun(host));
        const Cursors got = PointerAt(host, p.x, p.y, p.message, p.keys);
        CHECK(got.afterSetCursor == p.want);
        CHECK(got.afterMessage == p.want);
    }
    // The mouse is held now: moves bring no WM_SETCURSOR, and the cursor stays.
    Move(host, 20, 20);
    CHECK(GetCursor() == drag);
    Release(host, 20, 20);
    CHECK(!Captured(host));
}

WINE_TEST(HomeEndAndTheWheelMoveThroughTheRun) {
    StandinHost host(SeekProject());
    REQUIRE(Start(host));
    struct Step {
        const char* what;
        std::function<void(StandinHost&)> act;
        int want;
    };
    const Step steps[] = {
        {"End", [](StandinHost& h) { h.SendKey(VK_END); }, kLast},
        {"Home", [](StandinHost& h) { h.SendKey(VK_HOME); }, kFirst},
        {"a notch toward the user", [](StandinHost& h) { h.SendWheel(-WHEEL_DELTA); }, kFirst + 1},
        {"two notches toward the user", [](StandinHost& h) { h.SendWheel(-2 * WHEEL_DELTA); }, kFirst + 3},
        {"a notch away", [](StandinHost& h) { h.SendWheel(WHEEL_DELTA); }, kFirst + 2},
        {"half a notch away", [](StandinHost& h) { h.SendWheel(WHEEL_DELTA / 2); }, kFirst + 2},
        {"the other half", [](StandinHost& h) { h.SendWheel(WHEEL_DELTA / 2); }, kFirst + 1},
        {"five notches away: the run's first frame", [](StandinHost& h) { h.SendWheel(5 * WHEEL_DELTA); }, kFirst},
        {"the arrows, unchanged", [](StandinHost& h) { h.SendKey(VK_RIGHT); }, kFirst + 1},
        {"End, then past it", [](StandinHost& h) {
             h.SendKey(VK_END);
             h.SendWheel(-WHEEL_DELTA);
             h.SendKey(VK_RIGHT);
         }, kLast},
        // A part of a notch turned one way is dropped when the wheel turns the
        // other way, and when a new run comes.
        {"Home, then half a notch away", [](StandinHost& h) {
             h.SendKey(VK_HOME);
             h.SendWheel(WHEEL_DELTA / 2);
         }, kFirst},
        {"a notch toward the user: the half away is not taken from it",
         [](StandinHost& h) { h.SendWheel(-WHEEL_DELTA); }, kFirst + 1},
        {"half a notch toward the user, then a new run", [](StandinHost& h) {
             h.SendWheel(-WHEEL_DELTA / 2);
             storm::LoadRun(h);
         }, kFirst},
        {"half a notch toward the user in the new run", [](StandinHost& h) { h.SendWheel(-WHEEL_DELTA / 2); }, kFirst},
    };
    for (const Step& s : steps) {
        wine_test::Note note(s.what);
        s.act(host);
        CHECK_EQ(ShownMismatch(host, s.want), std::string());
    }
}

// --- During a playback ------------------------------------------------------------------------

// Where `samples`, handed to the device from block `from` on, differ from
// the cached run's sound played from run frame `frame` on (round the run at
// its end): empty when they are the same. Where a ramp may stand (the first
// few milliseconds, and a few either side of the run's ends) a sample may be
// quieter than the cached one, never louder or of the other sign.
std::string HeardMismatch(size_t from, int frame, size_t frames = SIZE_MAX) {
    const AudioMemory& audio = *g_previewCache->audio;
    const int64_t channels = audio.channels;
    const int64_t perFrame = audio.frameSize / audio.channels;
    const int64_t length = perFrame * g_previewCache->loadedCount.load();
    const int16_t* run = audio.FrameAt(0);
    const std::vector<int16_t> heard = sound_support::SamplesFrom(from);
    const int64_t ramp = RampFrames(sound_support::Recorded().sampleRate);
    const int64_t start = (frame - g_previewCache->firstFrame) * perFrame;
    const int64_t count = std::min<int64_t>(static_cast<int64_t>(heard.size()) / channels, static_cast<int64_t>(frames));
    if (count == 0) return "nothing heard";
    for (int64_t j = 0; j < count; ++j) {
        const int64_t at = (start + j) % length;
        const bool ramped = j < ramp || at < ramp || at >= length - ramp;
        for (int64_t c = 0; c < channels; ++c) {
            const int16_t want = run[at * channels + c];
            const int16_t got = heard[static_cast<size_t>(j * channels + c)];
            const bool quieter = (want >= 0 ? got >= 0 && got <= want : got <= 0 && got >= want);
            if (got != want && !(ramped && quieter))
                return "frame " + std::to_string(j) + " of what was heard: " + std::to_string(got) +
                       ", cached " + std::to_string(want) + " (run sample " + std::to_string(at) + ")";
        }
    }
    return "";
}

// The frames drawn from turn `from` on go on one after the other from
// `chosen` + 1, led by the device, each with its title.
void CheckGoesOnFrom(const Watch& w, size_t from, int chosen) {
    int want = chosen + 1;
    int drawn = 0;
    for (size_t i = from; i < w.turns.size() && drawn < 3; ++i) {
        const PlaybackTurn& t = w.turns[i];
        wine_test::Note note("turn " + std::to_string(i + 1) + " after the frame was chosen");
        CHECK(!t.held);
        CHECK_EQ(t.frame, want);
        CHECK(t.bySound);
        ++want;
        if (!t.drew) continue;
        ++drawn;
        CHECK(w.titles[i].find("] [" + std::to_string(t.frame + 1) + "/" + std::to_string(kFrames) + "]") !=
              std::string::npos);
    }
    CHECK_EQ(drawn, 3);
}

// A press during the playback: the picture follows the pointer while the
// button is held, and each frame shown is heard once, as a grain; at the
// release the playback goes on from the frame shown, its sound from that
// frame's first sample.
WINE_TEST(APressDuringPlaybackGoesOnPlayingFromTheFrameShown) {
    StandinHost host(SeekProject());
    REQUIRE(Start(host));
    const int y = BarRow(host);
    Watch w;
    const Watching watching(w);
    int held = 0;
    int afterRelease = 0;
    int drawnAfterRelease = 0;
    size_t pressAt = 0, releaseAt = 0;
    w.act = [&](const PlaybackTurn& turn) {
        if (w.turns.size() == 3) host.PostMouse(WM_LBUTTONDOWN, 400, y, MK_LBUTTON);
        // The held turns come only while the button is down: the hand moves then.
        if (turn.held && ++held == 1) pressAt = w.turns.size() - 1;
        if (turn.held && held == 2) host.PostMouse(WM_MOUSEMOVE, 200, y, MK_LBUTTON);
        if (turn.held && held == 4) host.PostMouse(WM_LBUTTONUP, 200, y);
        if (!turn.held && held >= 4 && ++afterRelease == 1) releaseAt = w.turns.size() - 1;
        // Stopped once three frames were drawn after the release, however many
        // a busy machine reported late in between.
        if (!turn.held && held >= 4 && turn.drew && ++drawnAfterRelease == 3) host.PostCommand(CMD_STOP);
    };
    host.SendCommand(CMD_LOOP);  // only the stop ends it
    host.SendCommand(CMD_PLAY);
    host.SendCommand(CMD_LOOP);
    CHECK(!g_previewPlayer->playing);
    const int pressed = FrameAt(host, 400);
    const int chosen = FrameAt(host, 200);
    // The sound: the run's from its first frame; a grain of the frame pressed
    // and of the frame moved to, each one frame long but for its ramps; then
    // the run's from the frame chosen, frame after frame.
    const std::vector<int16_t> left = HeardLeft();
    const size_t n = static_cast<size_t>(SeekProject().samplesPerFrame);
    const size_t ramp = RampFrames(sound_support::Recorded().sampleRate);
    CHECK_EQ(FindHeard(left, 0, kFirst, n), size_t{0});
    const size_t grain = FindHeard(left, 0, pressed, n - 2 * ramp);
    CHECK(grain != SIZE_MAX);
    const size_t resumed = FindHeard(left, grain, chosen, n - ramp);
    REQUIRE(resumed != SIZE_MAX);
    // The grain once, and no longer, before the playback went on.
    const std::vector<int16_t> untilResumed(left.begin(), left.begin() + static_cast<long>(resumed));
    CHECK_EQ(FindHeard(untilResumed, grain, pressed, n - 2 * ramp + 1), SIZE_MAX);
    CHECK_EQ(FindHeard(left, resumed, chosen + 1, n), resumed + n);
    CHECK_EQ(FindHeard(left, resumed, chosen + 2, n), resumed + 2 * n);
    // Between the press and the release only held turns, which draw nothing.
    REQUIRE(pressAt > 0 && releaseAt > pressAt);
    for (size_t i = pressAt; i < releaseAt; ++i) {
        wine_test::Note note("turn " + std::to_string(i + 1));
        CHECK(w.turns[i].held);
        CHECK(!w.turns[i].drew);
    }
    CheckGoesOnFrom(w, releaseAt, chosen);
    // The playback ends showing the run's first frame, as always.
    CHECK_EQ(ShownMismatch(host, kFirst), std::string());
}

// Without a playback, each frame the hand shows is heard once: its own
// sound, one frame long, ramped at both ends; the last one heard is the
// frame on the screen.
WINE_TEST(EachFrameTheHandShowsIsHeardOnce) {
    StandinHost host(SeekProject());
    REQUIRE(Start(host));
    const sound_support::UsingDevice device(sound_support::StandIn());
    const int y = BarRow(host);
    const size_t n = static_cast<size_t>(SeekProject().samplesPerFrame);
    struct Step {
        const char* what;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"a press", [&] { Press(host, 400, y); }},
        {"a move", [&] { Move(host, 100, y); }},
        {"a release where it moved", [&] { Release(host, 100, y); }},
        {"a press", [&] { Press(host, 300, y); }},
        {"a release away from the press", [&] { Release(host, 500, y); }},
        {"an arrow key", [&] { host.SendKey(VK_RIGHT); }},
        {"the wheel", [&] { host.SendWheel(-WHEEL_DELTA); }},
        {"End", [&] { host.SendKey(VK_END); }},
    };
    size_t blocks = 0;
    for (const Step& step : steps) {
        wine_test::Note note(step.what);
        const int before = g_previewPlayer->currentFrame;
        step.act();
        const int shown = g_previewPlayer->currentFrame;
        const sound_support::Log log = sound_support::Recorded();
        const size_t now = log.blocks.size();
        const size_t ramp = RampFrames(log.sampleRate);
        if (shown == before) {
            // Nothing new shown, nothing new heard: at most the ramp down of a
            // grain still sounding, as the hand rests.
            for (size_t b = blocks; b < now; ++b) CHECK(log.blocks[b].samples.size() <= 2 * ramp);
            blocks = now;
            continue;
        }
        // The last frame's worth handed over is the frame shown.
        const std::vector<int16_t> left = HeardLeft();
        REQUIRE(left.size() >= n);
        CHECK_EQ(FindHeard(left, left.size() - n, shown, n - 2 * ramp), left.size() - n + ramp);
        CHECK(now > blocks);
        blocks = now;
    }
    CHECK(!g_previewPlayer->playing);
}

WINE_TEST(HomeAndEndDuringPlaybackGoOnFromTheRunsEnds) {
    for (const int key : {VK_HOME, VK_END}) {
        wine_test::Note note(key == VK_HOME ? "Home" : "End");
        StandinHost host(SeekProject());
        REQUIRE(Start(host));
        Watch w;
        const Watching watching(w);
        const int from = key == VK_HOME ? kFirst : kLast;
        const int next = key == VK_HOME ? kFirst + 1 : kFirst;  // the frame that follows it
        size_t keyAt = 0, nextAt = 0;
        w.act = [&](const PlaybackTurn& turn) {
            if (w.turns.size() == 3) {
                keyAt = w.turns.size();
                host.PostKey(key);
            }
            // A few turns after the frame that follows the one chosen, or
            // (a hang guard) after many.
            if (keyAt && !nextAt && turn.frame == next) nextAt = w.turns.size();
            if ((nextAt && w.turns.size() == nextAt + 4) || w.turns.size() == 2000) host.PostCommand(CMD_STOP);
        };
        host.SendCommand(CMD_LOOP);
        host.SendCommand(CMD_PLAY);
        host.SendCommand(CMD_LOOP);
        // What was heard went to the frame chosen (a run of its samples: Home
        // back to the first frame after some later ones), then on round the run.
        const std::vector<int16_t> left = HeardLeft();
        const size_t n = static_cast<size_t>(SeekProject().samplesPerFrame);
        const size_t ramp = RampFrames(sound_support::Recorded().sampleRate);
        const size_t before = key == VK_HOME ? FindHeard(left, 0, kFirst + 2, n - ramp) : 0;
        REQUIRE(before != SIZE_MAX);
        // (The last frame is loud enough to be ramped at both ends: up from
        // what was cut, down into the seam, whose sides do not meet.)
        const size_t chosen = FindHeard(left, before, from, n - 2 * ramp);
        REQUIRE(chosen != SIZE_MAX);
        CHECK(FindHeard(left, chosen, next, n - ramp) != SIZE_MAX);
        // The turns went on from it, led by the sound.
        REQUIRE(nextAt > keyAt);
        CHECK(w.turns[nextAt - 1].bySound);
    }
}

// Round the loop's seam without a gap: what the device is handed is the
// run's sound sample for sample, pass after pass, with no silence between.
WINE_TEST(ALoopHandsTheRunsSoundRoundTheSeamWithoutAGap) {
    StandinHost host(SeekProject());
    REQUIRE(Start(host));
    Watch w;
    const Watching watching(w);
    int passes = 0;
    w.act = [&](const PlaybackTurn& turn) {
        if (turn.frame == kFirst && turn.drew && ++passes == 3) host.PostCommand(CMD_STOP);
    };
    host.SendCommand(CMD_LOOP);
    host.SendCommand(CMD_PLAY);
    host.SendCommand(CMD_LOOP);
    const size_t perPass = static_cast<size_t>(kFrames - kFirst) * 1470;
    const size_t cut = sound_support::FirstBlockAfterCut(1);
    const std::vector<int16_t> heard = sound_support::SamplesFrom(0);
    size_t before = 0;
    const sound_support::Log log = sound_support::Recorded();
    for (size_t i = 0; i < cut; ++i) before += log.blocks[i].samples.size() / 2;
    REQUIRE(before >= 2 * perPass);
    CHECK_EQ(HeardMismatch(0, kFirst, before), std::string());
}

// Space plays and pauses where it is (the shuttle test has its cases); a
// held Space toggles nothing; during a load it does what the play button does.
WINE_TEST(SpacePlaysAndPausesAndDuringALoadPlaysAsTheButtonDoes) {
    StandinHost host(SeekProject());
    REQUIRE(Start(host));
    Watch w;
    {
        const Watching watching(w);
        // A held Space repeats with the key's previous state set: it toggles nothing.
        w.act = [&](const PlaybackTurn&) {
            if (w.turns.size() == 2) host.Post(WM_KEYDOWN, VK_SPACE, 0x40000001);
            if (w.turns.size() == 4) host.PostKey(VK_SPACE);
        };
        host.SendCommand(CMD_LOOP);
        host.SendKey(VK_SPACE);  // plays, and returns when a Space has paused it
        host.SendCommand(CMD_LOOP);
    }
    CHECK(!g_previewPlayer->playing);
    CHECK(w.turns.size() >= 4);
    int paused = kFirst;
    for (const PlaybackTurn& turn : w.turns)
        if (turn.drew) paused = turn.frame;
    CHECK_EQ(ShownMismatch(host, paused), std::string());

    // During a load Space does what the play button does: it ends the load
    // and plays what was loaded.
    host.SendCommand(CMD_RELEASE);
    host.HoldPicturesFrom(kFirst + 4, [] { return !g_previewCache->loading.load(); });
    host.SendCommand(CMD_LOAD);
    REQUIRE(host.PumpUntilHeld());
    Watch played;
    {
        const Watching watching(played);
        host.SendKey(VK_SPACE);
    }
    const uint32_t loaded = g_previewCache->loadedCount.load();
    CHECK(loaded >= 4u);  // the frame the stop found on its way is finished
    CHECK(g_previewCache->playable);
    CHECK_EQ(played.turns.size(), size_t{loaded});  // one pass of what was loaded
    CHECK(!g_previewPlayer->playing);
    host.OpenGate();
}

// End during a playback with repeat off: the playback goes on from the
// run's last frame and ends showing it, where it stays. (With repeat on it
// goes on from there into the next pass: HomeAndEndDuringPlaybackGoOnFromTheRunsEnds.)
WINE_TEST(EndDuringAPlaybackWithoutRepeatEndsShowingTheLastFrame) {
    StandinHost host(SeekProject());
    REQUIRE(Start(host));
    Watch w;
    {
        const Watching watching(w);
        w.act = [&](const PlaybackTurn&) {
            if (w.turns.size() == 3) host.PostKey(VK_END);
        };
        host.SendCommand(CMD_PLAY);  // returns when the playback has ended by itself
    }
    CHECK(!g_previewPlayer->playing);
    // The last frame's sound was heard (whether or not the device had run dry).
    CHECK(FindHeard(HeardLeft(), 0, kLast, static_cast<size_t>(SeekProject().samplesPerFrame) -
                                               2 * RampFrames(sound_support::Recorded().sampleRate)) != SIZE_MAX);
    host.Pump();
    CHECK_EQ(ShownMismatch(host, kLast), std::string());
    // Home, likewise, and the run's first frame at the end as always.
    Watch again;
    {
        const Watching watching(again);
        again.act = [&](const PlaybackTurn&) {
            if (again.turns.size() == 3) host.PostKey(VK_HOME);
        };
        host.SendCommand(CMD_PLAY);
    }
    CHECK_EQ(ShownMismatch(host, kFirst), std::string());
}

// A stop while the user holds the bar during a playback (Space, or the stop
// command) ends the playback but not the drag: the hand's frame stays, and
// the drag goes on until the release.
WINE_TEST(AStopWhileTheBarIsHeldKeepsTheHandsFrameAndTheDragGoesOn) {
    struct Case {
        const char* what;
        std::function<void(StandinHost&)> stop;
    };
    const Case cases[] = {
        {"Space", [](StandinHost& h) { h.PostKey(VK_SPACE); }},
        {"the stop button's command", [](StandinHost& h) { h.PostCommand(BTN_STOP); }},
    };
    for (const Case& c : cases) {
        wine_test::Note note(c.what);
        StandinHost host(SeekProject());
        REQUIRE(Start(host));
        const int y = BarRow(host);
        Watch w;
        {
            const Watching watching(w);
            int held = 0;
            w.act = [&](const PlaybackTurn& turn) {
                if (w.turns.size() == 3) host.PostMouse(WM_LBUTTONDOWN, 400, y, MK_LBUTTON);
                if (turn.held && ++held == 2) c.stop(host);
            };
            host.SendCommand(CMD_LOOP);  // only the stop ends it
            host.SendCommand(CMD_PLAY);
            host.SendCommand(CMD_LOOP);
        }
        CHECK(!g_previewPlayer->playing);
        host.Pump();
        CHECK(Captured(host));
        CHECK(g_previewPlayer->scrubbing);
        CHECK_EQ(ShownMismatch(host, FrameAt(host, 400)), std::string());
        Move(host, 200, y);
        CHECK_EQ(ShownMismatch(host, FrameAt(host, 200)), std::string());
        Release(host, 200, y);
        CHECK(!Captured(host));
        CHECK(!g_previewPlayer->playing);
        CHECK_EQ(ShownMismatch(host, FrameAt(host, 200)), std::string());
    }
}

// A host whose class has CS_DBLCLKS: the system sends the second press of
// a quick pair as WM_LBUTTONDBLCLK, which seeks and starts a drag as a
// press does.
WINE_TEST(TheSecondPressOfAQuickPairIsAPressToo) {
    StandinHost host(SeekProject());
    host.SetClassStyle(CS_DBLCLKS);
    REQUIRE(Start(host));
    const int y = BarRow(host);
    Press(host, 300, y);
    Release(host, 300, y);
    CHECK_EQ(ShownMismatch(host, FrameAt(host, 300)), std::string());
    host.SendMouse(WM_LBUTTONDBLCLK, 100, y, MK_LBUTTON);
    CHECK(Captured(host));
    CHECK_EQ(ShownMismatch(host, FrameAt(host, 100)), std::string());
    Move(host, 500, y);
    CHECK_EQ(ShownMismatch(host, FrameAt(host, 500)), std::string());
    Release(host, 500, y);
    CHECK(!Captured(host));
}

// A frame the hand chose while a load runs stays on screen as frames
// arrive: they move the bar's loaded part and the title's count only, to
// the load's end. A new load shows its frames as they come again.
WINE_TEST(AFrameChosenByHandDuringALoadStaysAsFramesArrive) {
    struct Case {
        const char* what;
        std::function<void(StandinHost&)> choose;
        int x;  // the frame under this column; -1: the last loaded
    };
    const Case cases[] = {
        {"Home", [](StandinHost& h) { h.SendKey(VK_HOME); }, 0},
        {"End", [](StandinHost& h) { h.SendKey(VK_END); }, -1},
        {"a press and its release", [](StandinHost& h) {
             Press(h, 0, BarRow(h));
             Release(h, 0, BarRow(h));
         }, 0},
        {"a drag released", [](StandinHost& h) {
             Press(h, 600, BarRow(h));
             Move(h, 0, BarRow(h));
             Move(h, 20, BarRow(h));
             Release(h, 20, BarRow(h));
         }, 20},
    };
    for (const Case& c : cases) {
        wine_test::Note note(c.what);
        StandinHost host(SeekProject());
        REQUIRE(Start(host, 640, false));
        const auto ending = [] { return !g_previewCache->loading.load(); };
        host.HoldPicturesFrom(kFirst + 5, ending);
        host.SendCommand(CMD_LOAD);
        REQUIRE(host.PumpUntilHeld());
        c.choose(host);
        const int chosen = c.x < 0 ? kFirst + 4 : FrameAt(host, c.x);
        CHECK_EQ(ShownMismatch(host, chosen), std::string());
        host.HoldPicturesFrom(kFirst + 9, ending);  // four more frames arrive
        REQUIRE(host.PumpUntilHeld());
        REQUIRE(g_previewCache->loadedCount.load() == 9u);
        CHECK_EQ(ShownMismatch(host, chosen), std::string());
        CHECK(host.Title().find(" [9/" + std::to_string(kFrames - kFirst) + "]") != std::string::npos);
        host.OpenGate();
        CHECK(host.PumpUntil(storm::LoadFinished, standin::kDefaultWaitMs, "the load to end"));
        host.Pump();
        CHECK_EQ(ShownMismatch(host, chosen), std::string());
        // A new load: its frames are shown as they come.
        host.HoldPicturesFrom(kFirst + 3, ending);
        host.SendCommand(CMD_LOAD);
        REQUIRE(host.PumpUntilHeld());
        CHECK_EQ(ShownMismatch(host, kFirst + 2), std::string());
        host.OpenGate();
    }
}

// --- Edge cases ----------------------------------------------------------------------------------

// Every way the hand can move, for the states with nothing to move through.
void EveryMove(StandinHost& host) {
    const int y = host.Window() ? BarRow(host) : 0;
    Press(host, 300, y);
    Move(host, 100, y);
    Release(host, 100, y);
    host.SendKey(VK_HOME);
    host.SendKey(VK_END);
    host.SendWheel(-WHEEL_DELTA);
    host.SendWheel(WHEEL_DELTA);
    host.SendKey(VK_SPACE);
    host.Pump();
}

// Every key of the marks, the shuttle and the clipboard, with the keys held
// beside it as the thread's key state says, and their commands.
void EveryKey(StandinHost& host) {
    struct Key {
        int key;
        int held;  // 0, or a key held besides it
    };
    const Key keys[] = {{'I', 0},  {'O', 0},   {VK_DELETE, 0}, {'J', 0},          {'L', 0},
                        {'K', 0},  {'J', 'K'}, {'L', 'K'},     {'J', VK_SHIFT},   {'L', VK_SHIFT},
                        {'C', VK_CONTROL}};
    for (const Key& k : keys) {
        BYTE before[256];
        GetKeyboardState(before);
        BYTE state[256];
        std::memcpy(state, before, sizeof state);
        if (k.held) state[k.held] = 0x80;
        SetKeyboardState(state);
        host.SendKey(k.key);
        SetKeyboardState(before);
    }
    for (int id : {CMD_MARK_IN, CMD_MARK_OUT, CMD_MARKS_CLEAR, CMD_COPY_FRAME, CMD_SHUTTLE_BACK, CMD_SHUTTLE_PAUSE,
                   CMD_SHUTTLE_FORWARD, CMD_SHUTTLE_BACK_HALF, CMD_SHUTTLE_FORWARD_HALF})
        host.SendCommand(id);
    host.Pump();
}

bool ClipboardHoldsAPicture() { return IsClipboardFormatAvailable(CF_DIB) != 0; }

// The hand, the keys and the commands of the marks, the shuttle and the
// clipboard, in every state with nothing to move through: nothing moves,
// plays, is marked or copied.
WINE_TEST(WithNothingCachedTheHandMovesNothing) {
    struct Case {
        const char* what;
        std::function<void(StandinHost&)> into;
        bool initialized;
    };
    const Case cases[] = {
        {"before init", [](StandinHost& h) { h.CreatePluginWindow(); }, false},
        {"nothing loaded yet", [](StandinHost& h) { Start(h, 640, false); }, true},
        {"after a release", [](StandinHost& h) {
             Start(h);
             h.SendCommand(CMD_RELEASE);
         }, true},
        {"after the project closed", [](StandinHost& h) {
             Start(h);
             h.CloseProject();
             h.OpenProject(SeekProject());
         }, true},
        {"after exit", [](StandinHost& h) {
             Start(h);
             h.SendExit();
         }, false},
        {"a load that brought nothing", [](StandinHost& h) {
             Start(h, 640, false);
             h.SetCursor(kFrames);  // past the end: a run of nothing
             storm::LoadRun(h);
         }, true},
    };
    for (const Case& c : cases) {
        wine_test::Note note(c.what);
        StandinHost host(SeekProject());
        host.Attach(GetFilterTableRecord());
        c.into(host);
        REQUIRE(host.Window() != nullptr);
        REQUIRE((g_previewPlayer != nullptr) == c.initialized);
        const std::string title = host.Title();
        const int current = g_previewPlayer ? g_previewPlayer->currentFrame : 0;
        if (OpenClipboard(nullptr)) {
            EmptyClipboard();
            CloseClipboard();
        }
        Watch w;
        {
            const Watching watching(w);
            EveryMove(host);
            EveryKey(host);
        }
        CHECK(!Captured(host));
        CHECK(!ClipboardHoldsAPicture());
        CHECK_EQ(host.Title(), title);
        CHECK(w.turns.empty());
        CHECK_EQ(host.NonZeroHookResults(), 0);
        if (g_previewPlayer) {
            CHECK_EQ(g_previewPlayer->currentFrame, current);
            CHECK(!g_previewPlayer->scrubbing);
            CHECK(!g_previewPlayer->playing);
            CHECK_EQ(g_previewPlayer->inMark, kNoMark);
            CHECK_EQ(g_previewPlayer->outMark, kNoMark);
        }
    }
}

// A press while a load runs shows only frames already loaded, and the load
// goes on; the hand's frame stays while it holds the bar, also when the load
// ends under it. The release shows the frame under the pointer in the whole run.
WINE_TEST(APressDuringALoadShowsOnlyLoadedFramesAndTheLoadsEndKeepsTheHandsFrame) {
    StandinHost host(SeekProject());
    REQUIRE(Start(host, 640, false));
    host.HoldPicturesFrom(kFirst + 5, [] { return !g_previewCache->loading.load(); });
    host.SendCommand(CMD_LOAD);
    REQUIRE(host.PumpUntilHeld());
    REQUIRE(g_previewCache->loadedCount.load() == 5u);
    const int y = BarRow(host);
    Press(host, 600, y);  // far right of the five: the last loaded
    CHECK_EQ(ShownMismatch(host, kFirst + 4), std::string());
    Move(host, 0, y);
    CHECK_EQ(ShownMismatch(host, kFirst), std::string());
    host.SendKey(VK_END);
    CHECK_EQ(ShownMismatch(host, kFirst + 4), std::string());
    // Neither the run's first frame nor its last loaded one: where the load's end must leave it.
    Move(host, BarColumnOf(kFirst + 2, kFrames, Width(host)), y);
    CHECK_EQ(ShownMismatch(host, kFirst + 2), std::string());
    host.OpenGate();
    CHECK(host.PumpUntil([] { return !g_previewCache->loading.load() && !g_previewCache->loaderThread; },
                         standin::kDefaultWaitMs, "the load to end"));
    CHECK(host.PumpUntilMessage(WM_LOAD_DONE));
    host.Pump();
    CHECK_EQ(g_previewCache->loadedCount.load(), uint32_t{kFrames - kFirst});  // the load went on
    CHECK_EQ(ShownMismatch(host, kFirst + 2), std::string());                // the hand's frame stayed
    Release(host, 600, y);  // without a move there: the whole run's frame under the pointer
    CHECK(!Captured(host));
    CHECK_EQ(ShownMismatch(host, FrameAt(host, 600)), std::string());
}

// The release shows the frame under the pointer, wherever the press or the
// last move left the picture.
WINE_TEST(AReleaseShowsTheFrameUnderThePointer) {
    StandinHost host(SeekProject());
    REQUIRE(Start(host));
    const int y = BarRow(host);
    struct Case {
        const char* what;
        int press;
        int move;  // -1: none
        int release;
    } cases[] = {
        {"a release away from the press", 300, -1, 100},
        {"a release away from the last move", 300, 500, 200},
    };
    for (const Case& c : cases) {
        wine_test::Note note(c.what);
        Press(host, c.press, y);
        if (c.move >= 0) Move(host, c.move, y);
        Release(host, c.release, y);
        CHECK(!Captured(host));
        CHECK_EQ(ShownMismatch(host, FrameAt(host, c.release)), std::string());
    }
}

// A drag outlived by what it scrubs ends with it; a resize mid-drag maps the
// pointer by the new width.
WINE_TEST(ADragMeetsACloseAResizeAReleaseAndAnExit) {
    struct Case {
        const char* what;
        std::function<void(StandinHost&)> act;
    };
    const Case cases[] = {
        {"the project closes", [](StandinHost& h) { h.CloseProject(); }},
        {"the release command", [](StandinHost& h) { h.SendCommand(CMD_RELEASE); }},
        {"a load starts", [](StandinHost& h) { h.SendCommand(CMD_LOAD); }},
        {"the plug-in exits", [](StandinHost& h) { h.SendExit(); }},
    };
    for (const Case& c : cases) {
        wine_test::Note note(c.what);
        StandinHost host(SeekProject());
        REQUIRE(Start(host));
        const int y = BarRow(host);
        Press(host, 300, y);
        REQUIRE(Captured(host));
        c.act(host);
        CHECK(!Captured(host));
        if (g_previewPlayer) CHECK(!g_previewPlayer->scrubbing);
        const std::string title = host.Title();
        Move(host, 100, y);
        Release(host, 100, y);
        CHECK_EQ(host.Title(), title);
        host.PumpUntil([] { return !g_previewCache || storm::LoadFinished(); }, standin::kDefaultWaitMs,
                       "a load to end");
    }
    StandinHost host(SeekProject());
    REQUIRE(Start(host));
    const int y = BarRow(host);
    Press(host, 320, y);
    host.ResizeClient(200, 200);
    REQUIRE(Width(host) == 200);
    const int y2 = BarRow(host);
    Move(host, 150, y2);
    CHECK_EQ(ShownMismatch(host, FrameAt(host, 150)), std::string());
    Release(host, 150, y2);
    CHECK(!Captured(host));
}

WINE_TEST(AWindowOnePixelWideAndAProjectOfOneFrame) {
    {
        StandinHost host(SeekProject());
        REQUIRE(Start(host));
        host.ResizeClient(1, 200);
        REQUIRE(Width(host) == 1);
        const int y = BarRow(host);
        Press(host, 0, y);
        CHECK_EQ(g_previewPlayer->currentFrame, kFirst);
        Move(host, 5, y);  // past the only column
        CHECK_EQ(g_previewPlayer->currentFrame, kLast);
        Move(host, -3, y);
        CHECK_EQ(g_previewPlayer->currentFrame, kFirst);
        Release(host, -3, y);
        CHECK(!Captured(host));
    }
    Project one = SeekProject();
    one.frameCount = 1;
    one.cursor = 0;
    StandinHost host(one);
    REQUIRE(Start(host));
    REQUIRE(g_previewCache->loadedCount.load() == 1u);
    const int y = BarRow(host);
    for (int x : {0, 320, 639}) {
        Press(host, x, y);
        CHECK_EQ(ShownMismatch(host, 0), std::string());
        Release(host, x, y);
    }
    host.SendKey(VK_END);
    host.SendWheel(-WHEEL_DELTA);
    CHECK_EQ(ShownMismatch(host, 0), std::string());
}

}  // namespace
