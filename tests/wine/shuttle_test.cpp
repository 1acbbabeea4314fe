// Driving a cached run as a player is driven, end to end: real key and
// command messages reach the plug-in's window through the stand-in host. J,
// K and L shuttle each way at each speed, K pauses where it is, K held with J
// or L steps; the in and out marks bound playback and its repeat, stay
// through a seek, a stop and a step, and go at a load that does not hold
// them; the bar shows the marked range; Ctrl+C puts the frame shown on the
// clipboard. The frames come from the loop's observer, the sound from a
// device of the test's own; every action during a playback is posted from
// inside the loop, at a turn, never raced.
#include "cache/preview_cache.h"
#include "host/standin_host.h"
#include "host_api/plugin_window.h"
#include "playback/display.h"
#include "playback/playback_observer.h"
#include "playback/player.h"
#include "playback/sound_stream.h"
#include "playback/view_geometry.h"
#include "plugin/entry.h"
#include "plugin/resource_ids.h"
#include "plugin/settings.h"
#include "plugin/window.h"
#include "tests/support/frame_checks.h"
#include "tests/wine/picture_checks.h"
#include "tests/wine/playback_watch.h"
#include "tests/wine/sound_support.h"
#include "tests/wine/storm_support.h"
#include "tests/wine/wine_test.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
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

// 60 frames of 80 x 60 (cached at 84 x 64) at 30 fps, 1470 samples a frame,
// loaded from frame 10: the run is frames 10 to 59.
constexpr int kFrames = 60;
constexpr int kFirst = 10;
constexpr int kLast = kFrames - 1;
constexpr int kFrameSamples = 1470;

Project ShuttleProject() {
    Project p;
    p.frameCount = kFrames;
    p.width = 80;
    p.height = 60;
    p.cursor = kFirst;
    return p;
}

// Started at "100%" in a client of 640 x 200, the run loaded.
bool Start(StandinHost& host) {
    host.Attach(GetFilterTableRecord());
    wine_test::PresetSettings(host);
    picture_checks::CheckEveryPlaybackPicture(80, 60);  // the project's frames
    if (!host.Start()) return false;
    host.SendCommand(CMD_VIEW_100);
    host.ResizeClient(640, 200);
    if (!storm::LoadRun(host)) return false;
    host.Pump();
    return true;
}

int Width(const StandinHost& host) { return static_cast<int>(host.ClientSize().cx); }
int Height(const StandinHost& host) { return static_cast<int>(host.ClientSize().cy); }

// A key pressed and let go, with exactly `held` of Shift, Ctrl and K down
// besides it as the thread's key state says (the plug-in asks GetKeyState);
// lParam 1 a first press, 0x40000001 an auto-repeat.
void Press(StandinHost& host, int key, std::initializer_list<int> held = {}, LPARAM lParam = 1) {
    BYTE before[256];
    GetKeyboardState(before);
    BYTE state[256];
    std::memcpy(state, before, sizeof state);
    for (int k : {VK_SHIFT, VK_LSHIFT, VK_CONTROL, VK_LCONTROL, static_cast<int>('K')}) state[k] = 0;
    for (int k : held) state[k] = 0x80;
    SetKeyboardState(state);
    host.Send(WM_KEYDOWN, static_cast<WPARAM>(key), lParam);
    host.Send(WM_KEYUP, static_cast<WPARAM>(key), static_cast<LPARAM>(0xC0000001u));
    SetKeyboardState(before);
}

// Frame `frame` shown, without a sound of its own: nothing sounds when what
// the test listens to begins.
void ShowSilently(StandinHost& host, int frame) {
    host.SendCommand(CMD_MODE_VIDEO);
    host.SendKey(VK_HOME);
    for (int f = kFirst; f < frame; ++f) host.SendKey(VK_RIGHT);
    host.SendCommand(CMD_MODE_VIDEO_AUDIO);
}

// Marks at frames `in` and `out` (kNoMark: none), set with I and O.
void MarkRange(StandinHost& host, int in, int out) {
    Press(host, VK_DELETE);
    if (in != kNoMark) {
        ShowSilently(host, in);
        Press(host, 'I');
    }
    if (out != kNoMark) {
        ShowSilently(host, out);
        Press(host, 'O');
    }
}

// What runs inside the loop: posted at a turn to a window of the test's own,
// handled by the playback's wait as a host's own message would be.
std::vector<std::function<void()>> g_later;
LRESULT CALLBACK LaterProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_APP) return DefWindowProcA(hwnd, message, wParam, lParam);
    const std::function<void()> action = g_later[wParam];
    action();
    return 0;
}
void Later(std::function<void()> action) {
    static const HWND window = wine_test::MessageOnlyWindow(LaterProc, "TavelinShuttleLater");
    g_later.push_back(std::move(action));
    PostMessageA(window, WM_APP, g_later.size() - 1, 0);
}

// The title's suffix at a speed, as the resources spell it; empty at 1x forward.
std::string SpeedSuffix(double speed) {
    if (speed == 1.0) return "";
    const double magnitude = speed < 0 ? -speed : speed;
    const std::string figure = magnitude == 0.5 ? "1/2" : std::to_string(static_cast<int>(magnitude));
    const std::string text = speed < 0 ? " [逆再生 " + figure + "倍速]" : " [" + figure + "倍速]";
    return wine_test::Ansi(text.c_str());
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The frame a title names: "... [n/60]" at its end or before the speed.
std::string FrameMark(int frame) { return "[" + std::to_string(frame + 1) + "/" + std::to_string(kFrames) + "]"; }

// The turns of a watched playback with the player's speed at each; the
// frames step one at a time the way the speed says (late ones included),
// and after a change of speed or direction from the last frame drawn. Empty
// when they do, with every drawn turn's title naming its frame and speed.
struct Turns {
    std::vector<PlaybackTurn> turns;
    std::vector<double> speeds;
    std::vector<std::string> titles;
};

std::string StepMismatch(const Turns& t, int from) {
    int lastDrawn = from;
    for (size_t i = 0; i < t.turns.size(); ++i) {
        const PlaybackTurn& turn = t.turns[i];
        const double speed = t.speeds[i];
        const int direction = speed < 0 ? -1 : 1;
        const bool changed = i == 0 || speed != t.speeds[i - 1];
        const int want = changed ? lastDrawn + direction : t.turns[i - 1].frame + direction;
        if (turn.frame != want)
            return "turn " + std::to_string(i + 1) + " is frame " + std::to_string(turn.frame) + ", want " +
                   std::to_string(want) + " at speed " + std::to_string(speed);
        if (turn.drew) {
            lastDrawn = turn.frame;
            const std::string& title = t.titles[i];
            if (!EndsWith(title, FrameMark(turn.frame) + SpeedSuffix(speed)))
                return "turn " + std::to_string(i + 1) + ": the title \"" + standin::Utf8FromAnsi(title) + "\"";
        }
    }
    return "";
}

// Watches a playback, recording the speed at each turn, and runs `act` at each.
struct ShuttleWatch {
    Watch watch;
    Turns t;
    std::function<void(const PlaybackTurn&, size_t)> act;
    ShuttleWatch() {
        watch.act = [this](const PlaybackTurn& turn) {
            t.turns.push_back(turn);
            t.speeds.push_back(g_previewPlayer->speed);
            t.titles.push_back(watch.titles.back());
            if (act) act(turn, t.turns.size());
        };
    }
};

int LastDrawn(const Turns& t, int otherwise) {
    for (size_t i = t.turns.size(); i-- > 0;)
        if (t.turns[i].drew) return t.turns[i].frame;
    return otherwise;
}

// What the window shows against frame `frame`: every pixel of the picture
// the host's frame as the cache samples it, the red line at its column, the
// title naming it with no speed.
std::string ShownMismatch(const StandinHost& host, int frame) {
    if (g_previewPlayer->currentFrame != frame) return "the current frame is " + std::to_string(g_previewPlayer->currentFrame);
    const std::string picture = picture_checks::DrawnMismatch(host.CaptureClient(), frame, 80, 60);
    if (!picture.empty()) return picture;
    const int line = BarColumnOf(frame, kFrames, Width(host));
    if (line < Width(host) && host.ClientPixel(line, Height(host) - 1) != Bgr{0, 0, 255}) return "no red line";
    if (!EndsWith(host.Title(), FrameMark(frame))) return "the title \"" + standin::Utf8FromAnsi(host.Title()) + "\"";
    return "";
}

// --- J, K and L ---------------------------------------------------------------------------

// From frame 30, between marks at 20 and 40, repeat off: each case's first
// press starts the playback, the others come at the turns given. The frames
// go one at a time the way the speed says, the title shows the speed, and
// the playback ends where the range runs out, on a frame it drew.
WINE_TEST(JAndLShuttleEachWayAtEachSpeedFromTheFrameShown) {
    struct Key {
        int turn;  // 0: the first press, at the top
        int key;
        bool shift;
    };
    struct Case {
        const char* what;
        std::vector<Key> keys;
        std::vector<double> speeds;  // the speed after each press
    };
    const Case cases[] = {
        {"L", {{0, 'L', false}}, {1}},
        {"J", {{0, 'J', false}}, {-1}},
        {"Shift+L", {{0, 'L', true}}, {0.5}},
        {"Shift+J", {{0, 'J', true}}, {-0.5}},
        {"L, L, L", {{0, 'L', false}, {2, 'L', false}, {4, 'L', false}}, {1, 2, 4}},
        {"J, J, J, J", {{0, 'J', false}, {2, 'J', false}, {3, 'J', false}, {4, 'J', false}}, {-1, -2, -4, -4}},
        {"L, J: back at 1x", {{0, 'L', false}, {3, 'J', false}}, {1, -1}},
        {"J, J, L: forward at 1x", {{0, 'J', false}, {2, 'J', false}, {4, 'L', false}}, {-1, -2, 1}},
        {"Shift+L, L: from half speed to 1x", {{0, 'L', true}, {2, 'L', false}}, {0.5, 1}},
        {"L, L, Shift+J", {{0, 'L', false}, {2, 'L', false}, {4, 'J', true}}, {1, 2, -0.5}},
    };
    StandinHost host(ShuttleProject());
    REQUIRE(Start(host));
    MarkRange(host, 20, 40);
    for (const Case& c : cases) {
        wine_test::Note note(c.what);
        ShowSilently(host, 30);
        ShuttleWatch w;
        std::vector<size_t> handledAt;  // the turns before each later press, counted when it was handled
        {
            const Watching watching(w.watch);
            w.act = [&](const PlaybackTurn&, size_t count) {
                for (size_t k = 1; k < c.keys.size(); ++k)
                    if (static_cast<size_t>(c.keys[k].turn) == count) {
                        const Key key = c.keys[k];
                        Later([&host, &handledAt, &w, key] {
                            handledAt.push_back(w.t.turns.size());
                            Press(host, key.key, key.shift ? std::initializer_list<int>{VK_SHIFT}
                                                           : std::initializer_list<int>{});
                        });
                    }
                if (count == 200) host.PostCommand(CMD_STOP);  // a hang guard: the range ends long before
            };
            Press(host, c.keys[0].key, c.keys[0].shift ? std::initializer_list<int>{VK_SHIFT} : std::initializer_list<int>{});
        }
        REQUIRE(!w.t.turns.empty());
        CHECK(!g_previewPlayer->playing);
        REQUIRE(handledAt.size() == c.keys.size() - 1);
        CHECK_EQ(StepMismatch(w.t, 30), std::string());
        // Each press's speed from the turn right after it was handled on.
        for (size_t i = 0; i < w.t.speeds.size(); ++i) {
            double want = c.speeds[0];
            for (size_t k = 0; k < handledAt.size(); ++k)
                if (i >= handledAt[k]) want = c.speeds[k + 1];
            wine_test::Note turn("turn " + std::to_string(i + 1));
            CHECK_EQ(w.t.speeds[i], want);
        }
        // Out of the range at its end the way it last went, on a frame it drew.
        const int end = w.t.speeds.back() < 0 ? 20 : 40;
        CHECK_EQ(w.t.turns.back().frame, end);
        CHECK_EQ(ShownMismatch(host, LastDrawn(w.t, 30)), std::string());
    }
    // The marks stayed through it all.
    CHECK_EQ(g_previewPlayer->inMark, 20);
    CHECK_EQ(g_previewPlayer->outMark, 40);
}

// K ends a playback where it is: the frame shown, its bar and title stay,
// whether J, L or the play command started it; K with nothing playing does
// nothing, and a repaint shows the same frame.
WINE_TEST(KPausesOnTheFrameShownAndItStays) {
    struct Case {
        const char* what;
        std::function<void(StandinHost&)> start;
        bool byCommand;  // the pause as its command, not the key
    };
    const Case cases[] = {
        {"L", [](StandinHost& h) { Press(h, 'L'); }, false},
        {"J at 2x", [](StandinHost& h) {
             Later([&h] { Press(h, 'J'); });  // handled in the playback's first wait
             Press(h, 'J');
         }, false},
        {"the play command", [](StandinHost& h) { h.SendCommand(CMD_PLAY); }, false},
        {"Shift+L, paused by the command", [](StandinHost& h) { Press(h, 'L', {VK_SHIFT}); }, true},
    };
    StandinHost host(ShuttleProject());
    REQUIRE(Start(host));
    host.SendCommand(CMD_LOOP);  // nothing but the pause ends them
    for (const Case& c : cases) {
        wine_test::Note note(c.what);
        ShowSilently(host, 35);
        ShuttleWatch w;
        {
            const Watching watching(w.watch);
            w.act = [&](const PlaybackTurn&, size_t count) {
                if (count != 5) return;
                if (c.byCommand) host.PostCommand(CMD_SHUTTLE_PAUSE);
                else Later([&host] { Press(host, 'K'); });
            };
            c.start(host);
        }
        REQUIRE(w.t.turns.size() >= 5);
        CHECK(!g_previewPlayer->playing);
        const int paused = LastDrawn(w.t, 35);
        host.Pump();
        CHECK_EQ(ShownMismatch(host, paused), std::string());
        Press(host, 'K');  // nothing plays: nothing changes
        host.SendWindowChanged();
        CHECK_EQ(ShownMismatch(host, paused), std::string());
    }
    host.SendCommand(CMD_LOOP);
}

// K held with J or L steps a frame, as the arrows do, held keys stepping on;
// no playback starts. At the run's ends nothing moves.
WINE_TEST(KHeldWithJOrLStepsAFrame) {
    StandinHost host(ShuttleProject());
    REQUIRE(Start(host));
    ShowSilently(host, 30);
    struct Step {
        const char* what;
        int key;
        LPARAM lParam;
        int want;
    };
    const Step steps[] = {
        {"K+L", 'L', 1, 31},           {"K+L held", 'L', 0x40000001, 32}, {"K+J", 'J', 1, 31},
        {"K+J held", 'J', 0x40000001, 30}, {"K+J again", 'J', 1, 29},
    };
    Watch w;
    const Watching watching(w);
    for (const Step& s : steps) {
        wine_test::Note note(s.what);
        Press(host, s.key, {'K'}, s.lParam);
        CHECK_EQ(ShownMismatch(host, s.want), std::string());
    }
    host.SendKey(VK_HOME);
    Press(host, 'J', {'K'});
    CHECK_EQ(ShownMismatch(host, kFirst), std::string());
    host.SendKey(VK_END);
    Press(host, 'L', {'K'});
    CHECK_EQ(ShownMismatch(host, kLast), std::string());
    CHECK(w.turns.empty());
    // A held J or L alone repeats nothing: no playback starts from an auto-repeat.
    Press(host, 'J', {}, 0x40000001);
    Press(host, 'L', {}, 0x40000001);
    CHECK(w.turns.empty());
}

// During a load, J and L end it as the play button does, and play what it
// loaded from the frame shown (the last to arrive). The load's last frame
// and its completion, which come in during the playback or after it (on a
// slow machine), leave the frame it plays. J again goes on at 2x from there;
// with K after it, the playback ends on that frame. Both are handled inside
// the drawing of the playback's first frame drawn (as a host that handles
// messages inside its services would), so the playback cannot run out before
// them. (Where the machine is so slow that the whole run was late before the
// first turn, none is drawn and the playback ends where it started.)
WINE_TEST(JOrLDuringALoadEndsItAndPlaysFromTheFrameShown) {
    struct Case {
        const char* what;
        int key;
        bool pause;  // K after J again
    };
    const Case cases[] = {{"J", 'J', false}, {"L", 'L', false}, {"J, J again, then K", 'J', true}};
    for (const Case& c : cases) {
        wine_test::Note note(c.what);
        StandinHost host(ShuttleProject());
        REQUIRE(Start(host));
        host.SendCommand(CMD_RELEASE);
        // A run of 30 frames to go back through: a second at 1x.
        host.HoldPicturesFrom(kFirst + 30, [] { return !g_previewCache->loading.load(); });
        host.SendCommand(CMD_LOAD);
        REQUIRE(host.PumpUntilHeld());
        const int shown = g_previewPlayer->currentFrame;
        REQUIRE(shown == kFirst + 29);
        ShuttleWatch w;
        double speedAgain = 0;  // the speed right after J again
        {
            const Watching watching(w.watch);
            w.act = [&](const PlaybackTurn& turn, size_t count) {
                if (c.key == 'J' && turn.drew && speedAgain == 0) {
                    Press(host, 'J');
                    speedAgain = g_previewPlayer->speed;
                    if (c.pause) Press(host, 'K');
                }
                if (count == 100) host.PostCommand(CMD_STOP);  // a hang guard
            };
            Press(host, c.key);
        }
        if (c.key == 'J' && LastDrawn(w.t, 0) != 0) CHECK_EQ(speedAgain, -2.0);
        host.OpenGate();
        CHECK(!g_previewCache->loading.load());
        CHECK(g_previewCache->playable);
        const int last = kFirst + static_cast<int>(g_previewCache->loadedCount.load()) - 1;
        REQUIRE(!w.t.turns.empty());
        CHECK_EQ(StepMismatch(w.t, shown), std::string());
        if (!c.pause) CHECK_EQ(w.t.turns.back().frame, c.key == 'J' ? kFirst : last);
        host.Pump();
        CHECK_EQ(ShownMismatch(host, LastDrawn(w.t, shown)), std::string());
        // The completion once more, after the playback, where a slow machine handles it.
        host.Post(WM_LOAD_DONE, g_previewCache->loadedCount.load());
        host.Pump();
        CHECK_EQ(ShownMismatch(host, LastDrawn(w.t, shown)), std::string());
    }
}

// A shuttle held up near the range's end, repeat off: the observer stalls
// the loop inside a turn within three frames of the end for far longer than
// those frames last (as a busy machine would), so that they are all late by
// then. The frames before the end are dropped, but the end is drawn, and
// the shuttle stays there with its bar and title.
WINE_TEST(AShuttleHeldUpNearTheEndStillEndsOnTheRangesLastFrame) {
    struct Case {
        const char* what;
        int key;
        int presses;
        int from, end;
        int mode;
    };
    const Case cases[] = {
        {"L, L: 2x forward", 'L', 2, 30, kLast, CMD_MODE_VIDEO_AUDIO},
        {"L, L, L: 4x forward", 'L', 3, 30, kLast, CMD_MODE_VIDEO_AUDIO},
        {"J, J: 2x backward", 'J', 2, 40, kFirst, CMD_MODE_VIDEO_AUDIO},
        {"J, J, J: 4x backward", 'J', 3, 40, kFirst, CMD_MODE_VIDEO_AUDIO},
        {"L, L: 2x forward, video only", 'L', 2, 30, kLast, CMD_MODE_VIDEO},
        {"J: 1x backward, audio only", 'J', 1, 20, kFirst, CMD_MODE_AUDIO},
    };
    StandinHost host(ShuttleProject());
    REQUIRE(Start(host));
    for (const Case& c : cases) {
        wine_test::Note note(c.what);
        ShowSilently(host, c.from);
        host.SendCommand(c.mode);
        ShuttleWatch w;
        bool stalled = false;
        int pressed = 1;
        {
            const Watching watching(w.watch);
            w.act = [&](const PlaybackTurn& turn, size_t count) {
                // The further presses inside the drawing of the first frames
                // drawn: the speed is set by construction.
                if (turn.drew && pressed < c.presses) {
                    ++pressed;
                    Press(host, c.key);
                    return;
                }
                const int left = (c.end - turn.frame) * (c.key == 'L' ? 1 : -1);
                if (!stalled && pressed == c.presses && left > 0 && left <= 3) {
                    stalled = true;
                    Sleep(400);  // some 50 ms of frames left at 2x: all of them late after it
                }
                if (count == 200) host.PostCommand(CMD_STOP);  // a hang guard
            };
            Press(host, c.key);
        }
        host.SendCommand(CMD_MODE_VIDEO_AUDIO);
        REQUIRE(stalled);
        CHECK(!g_previewPlayer->playing);
        CHECK_EQ(StepMismatch(w.t, c.from), std::string());
        CHECK_EQ(w.t.turns.back().frame, c.end);
        CHECK(w.t.turns.back().drew);  // its bar and title alone in audio only
        host.Pump();
        CHECK_EQ(g_previewPlayer->currentFrame, c.end);
        if (c.mode != CMD_MODE_AUDIO) CHECK_EQ(ShownMismatch(host, c.end), std::string());
        CHECK(EndsWith(host.Title(), FrameMark(c.end)));
    }
}

// --- Space ----------------------------------------------------------------------------------

// Space plays from the frame shown at 1x forward, pauses where it is (Space
// again, handled inside the third frame's drawing), and plays on from there
// to the range's end, repeat off, where it stays. From the range's last
// frame it plays the range from its start. The play command's playback
// pauses where it is too.
WINE_TEST(SpacePlaysFromTheFrameShownPausesWhereItIsAndPlaysOn) {
    struct Case {
        const char* what;
        int in, out;  // the marks (kNoMark: none)
        int shown;    // the frame chosen by hand first
        int start;    // 0: Space; 'L': L, and L again at the first turn (2x); or the play command
        int from;     // the frame the first playback goes on from (its first turn is the next)
        int end;      // the range's end
    };
    const Case cases[] = {
        {"a frame chosen by hand", kNoMark, kNoMark, 30, 0, 30, kLast},
        {"within the marks", 20, 40, 25, 0, 25, 40},
        {"before the in mark: on through the range", 20, 40, 12, 0, 12, 40},
        {"on the out mark: the range from its start", 20, 40, 40, 0, 20, 40},
        {"on the run's last frame: the run from its start", kNoMark, kNoMark, kLast, 0, kFirst, kLast},
        {"after a shuttle at 2x, paused by Space", kNoMark, kNoMark, 30, 'L', 30, kLast},
        {"the play command's playback, paused by Space", 20, 40, 30, CMD_PLAY, 19, 40},
    };
    StandinHost host(ShuttleProject());
    REQUIRE(Start(host));
    for (const Case& c : cases) {
        wine_test::Note note(c.what);
        MarkRange(host, c.in, c.out);
        ShowSilently(host, c.shown);
        ShuttleWatch w;
        int drawn = 0;
        {
            const Watching watching(w.watch);
            // The keys inside the drawing of the frames drawn: the states are held by construction.
            w.act = [&](const PlaybackTurn& turn, size_t count) {
                if (turn.drew && ++drawn == 1 && c.start == 'L') Press(host, 'L');
                if (turn.drew && drawn == 3) Press(host, VK_SPACE);
                if (count == 200) host.PostCommand(CMD_STOP);  // a hang guard
            };
            if (c.start == CMD_PLAY) host.SendCommand(CMD_PLAY);
            else Press(host, c.start ? c.start : VK_SPACE);
        }
        REQUIRE(drawn >= 3);
        CHECK(!g_previewPlayer->playing);
        CHECK_EQ(StepMismatch(w.t, c.from), std::string());
        const int paused = LastDrawn(w.t, c.from);
        CHECK(paused != c.end);
        host.Pump();
        CHECK_EQ(ShownMismatch(host, paused), std::string());
        // Space again: on from there, at 1x forward, to the range's end, where it stays.
        ShuttleWatch again;
        {
            const Watching watching(again.watch);
            again.act = [&](const PlaybackTurn&, size_t count) {
                if (count == 200) host.PostCommand(CMD_STOP);  // a hang guard
            };
            Press(host, VK_SPACE);
        }
        REQUIRE(!again.t.turns.empty());
        CHECK_EQ(StepMismatch(again.t, paused), std::string());
        for (double speed : again.t.speeds) CHECK_EQ(speed, 1.0);
        CHECK_EQ(again.t.turns.back().frame, c.end);
        host.Pump();
        CHECK_EQ(ShownMismatch(host, c.end), std::string());
    }
    MarkRange(host, kNoMark, kNoMark);
}

// --- The marks ------------------------------------------------------------------------------

// The frames a play command's playback draws between marks at 20 and 25,
// stopped at the 15th turn: once without repeat, looping, and bouncing
// (each end frame once at a turn). The run's first frame shows at the end,
// as after any play.
WINE_TEST(MarksBoundPlaybackAndItsRepeat) {
    struct Case {
        const char* what;
        std::vector<int> commands;  // repeat commands given first
        int in, out;
        std::vector<int> frames;
    };
    const std::vector<int> loop = {20, 21, 22, 23, 24, 25, 20, 21, 22, 23, 24, 25, 20, 21, 22};
    const std::vector<int> bounce = {20, 21, 22, 23, 24, 25, 24, 23, 22, 21, 20, 21, 22, 23, 24};
    const Case cases[] = {
        {"once", {}, 20, 25, {20, 21, 22, 23, 24, 25}},
        {"once, the marks set the other way round", {}, 25, 20, {20, 21, 22, 23, 24, 25}},
        {"a lone in mark: to the run's end", {}, 55, kNoMark, {55, 56, 57, 58, 59}},
        {"a lone out mark: from the run's start", {}, kNoMark, 14, {10, 11, 12, 13, 14}},
        {"repeated", {CMD_LOOP}, 20, 25, loop},
        {"back and forth", {CMD_BOUNCE}, 20, 25, bounce},
        {"back and forth, then repeat off and on: from the start again", {CMD_BOUNCE, CMD_LOOP, CMD_LOOP}, 20, 25,
         loop},
    };
    for (const Case& c : cases) {
        wine_test::Note note(c.what);
        StandinHost host(ShuttleProject());
        REQUIRE(Start(host));
        for (int id : c.commands) host.SendCommand(id);
        MarkRange(host, c.in, c.out);
        ShuttleWatch w;
        {
            const Watching watching(w.watch);
            w.act = [&](const PlaybackTurn&, size_t count) {
                if (count == 15) host.PostCommand(CMD_STOP);
            };
            host.SendCommand(CMD_PLAY);
        }
        // A repeating playback may turn a few more times before the stop is handled.
        std::vector<int> frames;
        for (const PlaybackTurn& t : w.t.turns) frames.push_back(t.frame);
        if (c.commands.empty()) CHECK_EQ(frames.size(), c.frames.size());
        if (frames.size() > c.frames.size()) frames.resize(c.frames.size());
        CHECK(frames == c.frames);
        if (frames != c.frames) {
            std::string got;
            for (int f : frames) got += std::to_string(f) + " ";
            std::printf("    frames: %s\n", got.c_str());
        }
        host.Pump();
        CHECK_EQ(ShownMismatch(host, kFirst), std::string());
    }
}

// A seek outside the marks during a repeating playback plays on to the
// range's end (from before it) or the run's (from past it), then comes back
// to the range's start.
WINE_TEST(ASeekOutsideTheMarksPlaysOnThenRepeatsTheRange) {
    struct Case {
        const char* what;
        int key;
        std::vector<int> after;  // the turns after the key
    };
    const Case cases[] = {
        {"Home", VK_HOME, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 20, 21}},
        {"End", VK_END, {20, 21, 22}},
    };
    for (const Case& c : cases) {
        wine_test::Note note(c.what);
        StandinHost host(ShuttleProject());
        REQUIRE(Start(host));
        host.SendCommand(CMD_LOOP);
        MarkRange(host, 20, 25);
        ShuttleWatch w;
        size_t keyAt = 0;  // the turns before the key, counted when it was handled
        {
            const Watching watching(w.watch);
            w.act = [&](const PlaybackTurn&, size_t count) {
                if (count == 3)
                    Later([&] {
                        keyAt = w.t.turns.size();
                        host.SendKey(c.key);
                    });
                if (keyAt && count == keyAt + c.after.size()) host.PostCommand(CMD_STOP);
            };
            host.SendCommand(CMD_PLAY);
        }
        REQUIRE(keyAt > 0);
        REQUIRE(w.t.turns.size() >= keyAt + c.after.size());
        std::vector<int> after;
        for (size_t i = keyAt; i < keyAt + c.after.size(); ++i) after.push_back(w.t.turns[i].frame);
        CHECK(after == c.after);
        CHECK_EQ(g_previewPlayer->inMark, 20);
        CHECK_EQ(g_previewPlayer->outMark, 25);
    }
}

// The marks stay through a step, a seek, a play and its stop, a pause, a
// release and the same run loaded again; a load whose run does not hold a
// mark drops it, from its start.
WINE_TEST(MarksStayUntilALoadWhoseRunDoesNotHoldThem) {
    StandinHost host(ShuttleProject());
    REQUIRE(Start(host));
    MarkRange(host, 20, 25);
    const auto marks = [] { return std::make_pair(g_previewPlayer->inMark, g_previewPlayer->outMark); };
    const std::pair<int, int> set{20, 25};
    struct Step {
        const char* what;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"a step", [&] { host.SendKey(VK_RIGHT); }},
        {"a press on the bar", [&] {
             host.SendMouse(WM_LBUTTONDOWN, 500, Height(host) - 1, MK_LBUTTON);
             host.SendMouse(WM_LBUTTONUP, 500, Height(host) - 1);
         }},
        {"Home and End", [&] {
             host.SendKey(VK_HOME);
             host.SendKey(VK_END);
         }},
        {"a play and its stop", [&] {
             Watch w;
             const Watching watching(w);
             w.act = [&](const PlaybackTurn&) {
                 if (w.turns.size() == 2) host.PostCommand(CMD_STOP);
             };
             host.SendCommand(CMD_PLAY);
         }},
        {"a shuttle and its pause", [&] {
             Watch w;
             const Watching watching(w);
             w.act = [&](const PlaybackTurn&) {
                 if (w.turns.size() == 2) Later([&host] { Press(host, 'K'); });
             };
             Press(host, 'J');
         }},
        {"a release, and the same run loaded again", [&] {
             host.SendCommand(CMD_RELEASE);
             storm::LoadRun(host);
         }},
    };
    for (const Step& s : steps) {
        wine_test::Note note(s.what);
        s.act();
        CHECK(marks() == set);
    }
    // A run of frames 22 to 59: the in mark goes as the load starts, the out mark stays.
    host.SetCursor(22);
    host.HoldPicturesFrom(24, [] { return !g_previewCache->loading.load(); });
    host.SendCommand(CMD_LOAD);
    REQUIRE(host.PumpUntilHeld());
    CHECK_EQ(g_previewPlayer->inMark, kNoMark);
    CHECK_EQ(g_previewPlayer->outMark, 25);
    // Stopped before frame 25 came: the out mark goes with the frames that did not.
    host.SendCommand(CMD_STOP);
    host.OpenGate();
    CHECK(host.PumpUntil(storm::LoadFinished, standin::kDefaultWaitMs, "the load to end"));
    host.Pump();
    CHECK(g_previewCache->loadedCount.load() <= 3u);  // 22, 23, and 24 if its render finished
    CHECK_EQ(g_previewPlayer->outMark, kNoMark);
}

// The marked range shows in the two rows above the bar, below the buttons:
// blue over the range's columns, the button face elsewhere; the bar keeps
// its loaded part and its red line. It changes with the marks, and goes with
// them.
WINE_TEST(TheBarShowsTheMarkedRange) {
    StandinHost host(ShuttleProject());
    REQUIRE(Start(host));
    const Bgr blue{255, 0, 0};
    const Bgr green{0, 255, 0};
    const Bgr red{0, 0, 255};
    const COLORREF faceColour = GetSysColor(COLOR_BTNFACE);
    const Bgr face{GetBValue(faceColour), GetGValue(faceColour), GetRValue(faceColour)};
    struct Case {
        const char* what;
        int in, out, shown;
    };
    const Case cases[] = {
        {"20 to 25, the frame shown inside", 20, 25, 22},
        {"a lone in mark, to the run's end under the buttons", 50, kNoMark, 55},
        {"a range of one frame", 33, 33, 40},
        {"no marks", kNoMark, kNoMark, 30},
    };
    for (const Case& c : cases) {
        wine_test::Note note(c.what);
        MarkRange(host, c.in, c.out);
        ShowSilently(host, c.shown);
        const int w = Width(host), h = Height(host);
        const bool marked = c.in != kNoMark || c.out != kNoMark;
        const int first = c.in == kNoMark ? kFirst : c.out == kNoMark ? c.in : std::min(c.in, c.out);
        const int last = c.out == kNoMark ? kLast : c.in == kNoMark ? c.out : std::max(c.in, c.out);
        const int left = BarColumnOf(first, kFrames, w);
        const int right = std::max(left + 1, BarColumnOf(last + 1, kFrames, w));
        const int line = BarColumnOf(c.shown, kFrames, w);
        // Each edge of the range, its middle, the strip's ends, and a column in 16.
        std::vector<int> columns = {0, left - 1, left, (left + right) / 2, right - 1, right, line, w - 1};
        for (int x = 8; x < w; x += 16) columns.push_back(x);
        for (int x : columns) {
            if (x < 0 || x >= w) continue;
            const bool inside = marked && x >= left && x < right;
            for (int y : {h - 4, h - 3}) {
                wine_test::Note at("column " + std::to_string(x) + ", row " + std::to_string(y));
                CHECK_EQ(standin::ToString(host.ClientPixel(x, y)), standin::ToString(inside ? blue : face));
            }
        }
        // The bar below: the red line at the frame shown, green beside it over the run.
        for (int y : {h - 2, h - 1}) {
            CHECK(host.ClientPixel(line, y) == red);
            CHECK(host.ClientPixel(line + 1, y) == green);
            CHECK(host.ClientPixel(line - 1, y) == green);
        }
        CHECK_EQ(ShownMismatch(host, c.shown), std::string());
    }
    // A load starting clears the view, the strip with it.
    MarkRange(host, 20, 25);
    host.SetCursor(40);
    host.HoldPicturesFrom(41, [] { return !g_previewCache->loading.load(); });
    host.SendCommand(CMD_LOAD);
    REQUIRE(host.PumpUntilHeld());
    const int h = Height(host);
    CHECK(host.ClientPixel(BarColumnOf(22, kFrames, Width(host)), h - 3) == face);
    host.OpenGate();
    CHECK(host.PumpUntil(storm::LoadFinished, standin::kDefaultWaitMs, "the load to end"));
}

// --- The clipboard ------------------------------------------------------------------------

// The clipboard's CF_DIB against frame `frame` as cached: empty when it has
// a slot's header and bytes.
std::string ClipboardMismatch(int frame) {
    if (!OpenClipboard(nullptr)) return "the clipboard would not open";
    std::string wrong;
    const HANDLE data = GetClipboardData(CF_DIB);
    const auto* header = data ? static_cast<const BITMAPINFOHEADER*>(GlobalLock(data)) : nullptr;
    const VideoMemory& video = *g_previewCache->video;
    if (!header) {
        wrong = "no CF_DIB";
    } else {
        if (header->biSize != sizeof(BITMAPINFOHEADER) || header->biWidth != video.width ||
            header->biHeight != video.height || header->biPlanes != 1 || header->biBitCount != 24 ||
            header->biCompression != BI_RGB)
            wrong = "the header: " + std::to_string(header->biWidth) + " x " + std::to_string(header->biHeight) +
                    ", " + std::to_string(header->biBitCount) + " bits";
        else if (GlobalSize(data) < sizeof *header + static_cast<size_t>(video.frameSize))
            wrong = "only " + std::to_string(GlobalSize(data)) + " bytes";
        else
            // The host's 80 x 60 frame as the cache samples it: what a raw
            // slot holds and a compact frame decodes to.
            wrong = frame_checks::PictureMismatch(reinterpret_cast<const unsigned char*>(header + 1), video.width,
                                                  video.height, 80, 60, frame);
        GlobalUnlock(data);
    }
    CloseClipboard();
    return wrong;
}

// Something of another program's on the clipboard.
void PutText(const char* text) {
    REQUIRE(OpenClipboard(nullptr));
    EmptyClipboard();
    const size_t n = std::strlen(text) + 1;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, n);
    std::memcpy(GlobalLock(memory), text, n);
    GlobalUnlock(memory);
    SetClipboardData(CF_TEXT, memory);
    CloseClipboard();
}

std::string ClipboardText() {
    if (!OpenClipboard(nullptr)) return "(would not open)";
    std::string text = "(none)";
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        text = static_cast<const char*>(GlobalLock(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

// Another program that holds the clipboard open until the test lets go.
struct ClipboardHeld {
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = nullptr;
    bool opened = false;
    static DWORD WINAPI Hold(void* self) {
        auto* h = static_cast<ClipboardHeld*>(self);
        h->opened = OpenClipboard(nullptr) != 0;
        SetEvent(h->held);
        WaitForSingleObject(h->release, INFINITE);
        if (h->opened) CloseClipboard();
        return 0;
    }
    ClipboardHeld() {
        thread = CreateThread(nullptr, 0, Hold, this, 0, nullptr);
        WaitForSingleObject(held, INFINITE);
    }
    ~ClipboardHeld() {
        SetEvent(release);
        WaitForSingleObject(thread, INFINITE);
        for (HANDLE h : {held, release, thread}) CloseHandle(h);
    }
    ClipboardHeld(const ClipboardHeld&) = delete;
    ClipboardHeld& operator=(const ClipboardHeld&) = delete;
};

// The clipboard's CF_DIB against the host's frame `frame` at its own size,
// width x height, its rows padded to 4 bytes: empty when every pixel is the
// host's.
std::string HostFrameMismatch(int frame, int width, int height) {
    if (!OpenClipboard(nullptr)) return "the clipboard would not open";
    std::string wrong;
    const HANDLE data = GetClipboardData(CF_DIB);
    const auto* header = data ? static_cast<const BITMAPINFOHEADER*>(GlobalLock(data)) : nullptr;
    const size_t row = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    if (!header) {
        wrong = "no CF_DIB";
    } else {
        const auto* pixels = reinterpret_cast<const unsigned char*>(header + 1);
        if (header->biWidth != width || header->biHeight != height || header->biBitCount != 24 ||
            header->biCompression != BI_RGB)
            wrong = "the header: " + std::to_string(header->biWidth) + " x " + std::to_string(header->biHeight) +
                    ", " + std::to_string(header->biBitCount) + " bits";
        else if (GlobalSize(data) < sizeof *header + row * height)
            wrong = "only " + std::to_string(GlobalSize(data)) + " bytes";
        for (int y = 0; y < height && wrong.empty(); ++y)
            for (int x = 0; x < width && wrong.empty(); ++x) {
                const unsigned char* p = pixels + y * row + x * 3;
                if (Bgr{p[0], p[1], p[2]} != standin::CodedPixel(frame, x, y))
                    wrong = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is not frame " +
                            std::to_string(frame) + "'s";
            }
        GlobalUnlock(data);
    }
    CloseClipboard();
    return wrong;
}

// Ctrl+C and the menu's command copy the frame shown as the host makes it,
// at its own size (rows of any width padded as a DIB's), not the cached
// slot's picture: at every quality, during a playback (the frame on the
// screen when the copy is handled), and when the host handles messages
// inside its services (a release among them). During a load, and for a
// frame whose size the host gives as none a picture can have, the slot's
// picture as it is cached.
WINE_TEST(CtrlCAndTheMenuCopyTheFrameShownAsTheHostMakesIt) {
    Project project = ShuttleProject();
    project.sizeOverride[23] = {81, 61};  // rows of 243 bytes: padded on the clipboard
    StandinHost host(project);
    REQUIRE(Start(host));
    ShowSilently(host, 23);
    PutText("before");
    Press(host, 'C', {VK_CONTROL});
    CHECK_EQ(HostFrameMismatch(23, 81, 61), std::string());
    ShowSilently(host, 47);
    host.SendCommand(CMD_COPY_FRAME);
    CHECK_EQ(HostFrameMismatch(47, 80, 60), std::string());
    // C alone, or Ctrl+C held down, copies nothing.
    PutText("before");
    Press(host, 'C');
    Press(host, 'C', {VK_CONTROL}, 0x40000001);
    CHECK_EQ(ClipboardText(), std::string("before"));

    // During a playback: the frame on the screen when the copy is handled.
    int copied = -1;
    {
        Watch w;
        const Watching watching(w);
        w.act = [&](const PlaybackTurn&) {
            if (w.turns.size() == 4)
                Later([&] {
                    copied = g_previewPlayer->currentFrame;
                    Press(host, 'C', {VK_CONTROL});
                    host.PostCommand(CMD_STOP);
                });
        };
        host.SendCommand(CMD_PLAY);
    }
    REQUIRE(copied >= kFirst);
    CHECK_EQ(HostFrameMismatch(copied, copied == 23 ? 81 : 80, copied == 23 ? 61 : 60), std::string());

    // Held by another program: a few tries, then nothing changes.
    PutText("theirs");
    ShowSilently(host, 30);
    {
        const ClipboardHeld other;
        REQUIRE(other.opened);
        Press(host, 'C', {VK_CONTROL});
        CHECK_EQ(ShownMismatch(host, 30), std::string());
    }
    CHECK_EQ(ClipboardText(), std::string("theirs"));
    CHECK(!IsClipboardFormatAvailable(CF_DIB));
    // Let go: the next copy goes through.
    Press(host, 'C', {VK_CONTROL});
    CHECK_EQ(HostFrameMismatch(30, 80, 60), std::string());

    // Sizes the host gives that no picture can have: the slot's picture.
    const std::pair<int, int> sizes[] = {{0, 0}, {80, 0}, {-80, 60}, {80, -1}, {INT32_MAX, INT32_MAX},
                                          {50000, 50000}, {INT32_MIN, INT32_MIN}};
    for (const auto& size : sizes) {
        wine_test::Note note("the host's frame is " + std::to_string(size.first) + " x " + std::to_string(size.second));
        host.UpdateProject([&](Project& p) { p.sizeOverride[35] = size; });
        ShowSilently(host, 35);
        PutText("before");
        Press(host, 'C', {VK_CONTROL});
        CHECK_EQ(ClipboardMismatch(35), std::string());
    }
    host.UpdateProject([](Project& p) { p.sizeOverride.erase(35); });

    // Messages handled inside the host's services, a release among them:
    // the frame asked for is still the host's.
    ShowSilently(host, 36);
    PutText("before");
    host.PumpInServices(4);
    host.PostKey(VK_HOME);
    host.PostCommand(CMD_RELEASE);
    Press(host, 'C', {VK_CONTROL});
    host.PumpInServices(0);
    host.Pump();
    CHECK_EQ(HostFrameMismatch(36, 80, 60), std::string());

    // At half quality the slot is 44 x 32; the copy is still the host's 80 x 60.
    host.SendCommand(CMD_QUALITY_HALF);
    REQUIRE(storm::LoadRun(host));
    host.Pump();
    REQUIRE(g_previewCache->video->width == 44);
    ShowSilently(host, 47);
    Press(host, 'C', {VK_CONTROL});
    CHECK_EQ(HostFrameMismatch(47, 80, 60), std::string());
    host.SendCommand(CMD_QUALITY_FULL);

    // During a load, held by the host's gate: the slot's picture, as cached.
    host.SendCommand(CMD_RELEASE);
    host.HoldPicturesFrom(kFirst + 5, [] { return !g_previewCache->loading.load(); });
    host.SendCommand(CMD_LOAD);
    REQUIRE(host.PumpUntilHeld());
    REQUIRE(g_previewPlayer->currentFrame == kFirst + 4);
    const int rendersBefore = host.Counts().pixelRenders;
    Press(host, 'C', {VK_CONTROL});
    CHECK_EQ(ClipboardMismatch(kFirst + 4), std::string());
    CHECK_EQ(host.Counts().pixelRenders, rendersBefore);  // the host was asked for no picture
    host.OpenGate();
    CHECK(host.PumpUntil(storm::LoadFinished, standin::kDefaultWaitMs, "the load to end"));
}

// --- The sound ----------------------------------------------------------------------------

// The frames handed to the device since the `n`-th cut (0: from the first
// block), all channels together, leaving out the ramp down after the cut.
size_t FramesHeardSince(int n) {
    const sound_support::Log log = sound_support::Recorded();
    size_t first = 0;
    if (n > 0) first = sound_support::FirstBlockAfterCut(n) + 1;  // after the cut's ramp down
    size_t frames = 0;
    for (size_t i = first; i < log.blocks.size(); ++i) frames += log.blocks[i].samples.size() / 2;
    return frames;
}


// Backward at 1x, what the device is handed is the run's samples in reverse,
// sample for sample, from frame 30's last to frame 20's first (quieter only
// in the ramps from and to silence at its ends).
WINE_TEST(BackwardTheDeviceIsHandedTheRunReversed) {
    StandinHost host(ShuttleProject());
    REQUIRE(Start(host));
    MarkRange(host, 20, 40);
    ShowSilently(host, 30);
    Watch w;
    {
        const Watching watching(w);
        Press(host, 'J');
    }
    const std::vector<int16_t> heard = sound_support::SamplesFrom(0);
    const AudioMemory& audio = *g_previewCache->audio;
    const int16_t* run = audio.FrameAt(0);
    const int64_t ramp = RampFrames(sound_support::Recorded().sampleRate);
    const int64_t from = int64_t{30 - kFirst + 1} * kFrameSamples - 1;  // frame 30's last sample
    const int64_t count = int64_t{30 - 20 + 1} * kFrameSamples;
    CHECK_EQ(static_cast<int64_t>(heard.size()) / 2, count);
    std::string wrong;
    for (int64_t j = 0; j < count && j < static_cast<int64_t>(heard.size()) / 2 && wrong.empty(); ++j) {
        const bool ramped = j < ramp || j >= count - ramp;
        for (int c = 0; c < 2; ++c) {
            const int16_t want = run[(from - j) * 2 + c];
            const int16_t got = heard[static_cast<size_t>(j * 2 + c)];
            const bool quieter = want >= 0 ? got >= 0 && got <= want : got <= 0 && got >= want;
            if (got != want && !(ramped && quieter))
                wrong = "sample " + std::to_string(j) + ": " + std::to_string(got) + ", the run's " +
                        std::to_string(want);
        }
    }
    CHECK_EQ(wrong, std::string());
}

// At half and double speed, either way, the device is handed the stretch of
// the run the playback goes through, over the speed: twice as long at ½x,
// half as long at 2x (from the frame shown when the second press came), its
// frames in the playback's order; at 4x nothing but the ramp down of what
// played before.
WINE_TEST(AtHalfAndDoubleSpeedTheSoundHasTheLengthOfTheRunOverTheSpeed) {
    struct Case {
        const char* what;
        int key;
        bool shift;
        int presses;  // of the same key
        double speed;
    };
    const Case cases[] = {
        {"Shift+L: 1/2x forward", 'L', true, 1, 0.5},
        {"Shift+J: 1/2x backward", 'J', true, 1, -0.5},
        {"L, L: 2x forward", 'L', false, 2, 2.0},
        {"J, J: 2x backward", 'J', false, 2, -2.0},
        {"L, L, L: 4x forward, silent", 'L', false, 3, 4.0},
    };
    StandinHost host(ShuttleProject());
    REQUIRE(Start(host));
    MarkRange(host, 20, 40);
    for (const Case& c : cases) {
        wine_test::Note note(c.what);
        ShowSilently(host, 30);
        ShuttleWatch w;
        int from = 30;  // the frame shown when the last press came
        int drawn = 0;
        {
            const Watching watching(w.watch);
            // The further presses inside the drawing of the first frames
            // drawn, while the device plays them: never after the range ran out.
            w.act = [&](const PlaybackTurn& turn, size_t) {
                if (turn.drew && ++drawn >= 2 && drawn <= c.presses) {
                    from = g_previewPlayer->currentFrame;
                    Press(host, c.key);
                }
            };
            Press(host, c.key, c.shift ? std::initializer_list<int>{VK_SHIFT} : std::initializer_list<int>{});
        }
        REQUIRE(!w.t.turns.empty());
        CHECK_EQ(w.t.speeds.back(), c.speed);
        CHECK_EQ(sound_support::Cuts(), c.presses - 1);  // a cut at each change, none at the start
        const int end = c.speed < 0 ? 20 : 40;
        const int frames = (c.speed < 0 ? from - end : end - from) + 1;
        const size_t heard = FramesHeardSince(c.presses - 1);
        if (c.speed == 4.0) {
            CHECK_EQ(heard, size_t{0});
            continue;
        }
        const double magnitude = c.speed < 0 ? -c.speed : c.speed;
        const double want = frames * kFrameSamples / magnitude;
        CHECK(heard + 8 >= want && heard <= want + 8);
        if (!(heard + 8 >= want && heard <= want + 8))
            std::printf("    heard %zu frames, want %.0f (frames %d to %d)\n", heard, want, from, end);
        // The frames' own values come in the playback's order, each of them.
        if (magnitude < 1.0) {
            const std::vector<int16_t> left = HeardLeft();
            size_t at = 0;
            for (int f = from; f != end + (c.speed < 0 ? -1 : 1); f += c.speed < 0 ? -1 : 1) {
                wine_test::Note which("frame " + std::to_string(f));
                at = FindHeard(left, at, f, 400);
                CHECK(at != SIZE_MAX);
                if (at == SIZE_MAX) break;
            }
        }
    }
}

}  // namespace
