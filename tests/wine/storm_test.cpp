// The storm: a long, seeded random sequence of everything a user and a host
// can do to the plug-in, with the invariants checked after every action.
//
// The sequence is a function of the seed (every parameter of every action,
// nested ones included, is drawn before the action runs, from the seed and
// from state that the actions alone decide), so a seed replays the same
// sequence; what the loader has reached when an action lands may differ from
// run to run. Seed: --seed N on the command line, else the environment
// variable TAVELIN_STORM_SEED, else a fixed one. Length: --actions N or
// TAVELIN_STORM_ACTIONS. On a failure the seed, the step, the action and the
// trail of actions before it are printed; on a fault too, from the
// unhandled-exception filter, and on a hang from the storm's own watchdog.
//
// Actions during a playback: playback runs inside the play command, so
// actions meant for it are posted to a message-only "driver" window of the
// same thread, whose procedure runs them when the player's pump dispatches
// them, exactly where a host's own messages would run. The play loop's
// observer posts each at its drawn turn; a safety stop (loop off, then stop)
// keeps every playback bounded.
//
// The run starts before init, over settings left in the host's store, and
// the host may close, exit, send commands and post its quit message at any
// time, during a playback too.
//
// --pumping-host: a host that handles a queued message inside every service
// the plug-in calls on the window thread, as editors that keep their
// interface alive do; blocks above 512 KiB are refused, so the pictures take
// a section of the paging file. Any message may then come inside a service:
// after every action no two loaders have run at once, none is left behind,
// and what the view shows is the title's frame and its slot.
#define WINE_TEST_NO_MAIN
#include "cache/loader.h"
#include "cache/page_memory_guarded.h"
#include "cache/preview_cache.h"
#include "host/standin_host.h"
#include "playback/platform.h"
#include "playback/playback_observer.h"
#include "playback/player.h"
#include "playback/view_geometry.h"
#include "host_api/plugin_window.h"
#include "host_api/setting_keys.h"
#include "plugin/entry.h"
#include "plugin/resource_ids.h"
#include "plugin/settings.h"
#include "plugin/window.h"
#include "tests/wine/information_box.h"
#include "tests/wine/storm_support.h"
#include "tests/wine/wine_test.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

using standin::Project;
using standin::StandinHost;

namespace {

constexpr uint32_t kDefaultSeed = 20240611u;
constexpr int kDefaultActions = 3000;

uint32_t g_seed = kDefaultSeed;
int g_actionCount = kDefaultActions;
bool g_pumpingHost = false;

// --- Random numbers: a fixed algorithm, so a seed means the same everywhere ----

struct Rng {
    uint64_t state;
    uint32_t Next() {
        // splitmix64
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
    }
    int Below(int n) { return n <= 0 ? 0 : static_cast<int>(Next() % static_cast<uint32_t>(n)); }
    int Range(int lo, int hi) { return lo + Below(hi - lo + 1); }
    bool Chance(int percent) { return Below(100) < percent; }
    template <typename T, size_t N>
    const T& Pick(const T (&items)[N]) {
        return items[Below(static_cast<int>(N))];
    }
};

// --- Actions ----------------------------------------------------------------------------

enum class Kind {
    Command,      // a = id, as a menu item
    Button,       // a = id, clicked
    Key,          // a = virtual key, b = times; c = 1: auto-repeat (WM_KEYDOWN only, repeat bit set); `held` Shift, Ctrl, K
    Mouse,        // a = 0 press, 1 move, 2 release, 3 a whole drag; b, c = where (see MousePoint); `inner` the drag's moves
    Wheel,        // a = delta, in 120ths of a notch
    Resize,       // SetWindowPos to a x b (outer size)
    Repaint,      // a = 0: InvalidateRect + UpdateWindow; 1: WM_PAINT sent; 2: HostMsgWindowChanged; 3: hide + show
    Settings,     // a = 0 Cancel, 1 OK with `text` (value b), 2 closed; `inner` posted from inside the dialog
    Information,  // `inner` posted from inside the box
    Play,         // a = 0 menu, 1 button, 2 the Space key, 3 to 10 the shuttle (kShuttles); `inner` posted at their turns
    Load,         // a = 0 menu, 1 button; b = 0 no wait, 1 until done, 2 until c frames or done
    Stop,         // a = 0 menu, 1 button
    Release,
    CloseProject,
    OpenProject,     // `project`
    ReplaceProject,  // `project`
    Cursor,          // a
    Selection,       // a, b; c = 0 clears
    Editing,         // a: what IsEditing answers while open
    FrameCount,      // a: the open project's frame count changes (an edit)
    RenderCost,      // a ms
    Exit,
    Init,
    InitAgain,  // HostMsgInit while the plug-in runs
    Vanish,     // the project closes without HostMsgFileClose
    ExitInit,
    PostBurst,  // `inner` posted, then pumped
    Pump,       // a ms
    Quit,       // PostQuitMessage(a), as a host whose main window closes
    SafetyStop,
};

struct Action {
    Kind kind = Kind::Pump;
    int a = 0, b = 0, c = 0;
    int turn = 0;  // for actions inside a playback: the turn at which it is posted
    int held = 0;  // for keys: kShift, kCtrl and kK, held down besides it
    std::string text;
    Project project;
    std::vector<Action> inner;
};

using storm::HeldKeys;
using storm::kCtrl;
using storm::kK;
using storm::kShift;

// The shuttle's ways of playing (Kind::Play's a from 3 on): its keys, then its commands.
struct ShuttleWay {
    int key;       // 0: the command instead
    bool shift;
    int command;
};
const ShuttleWay kShuttles[] = {
    {'J', false, 0},
    {'L', false, 0},
    {'J', true, 0},
    {'L', true, 0},
    {0, false, CMD_SHUTTLE_BACK},
    {0, false, CMD_SHUTTLE_FORWARD},
    {0, false, CMD_SHUTTLE_BACK_HALF},
    {0, false, CMD_SHUTTLE_FORWARD_HALF},
};
constexpr int kFirstShuttle = 3;

std::string HeldText(int held) {
    return std::string(held & kShift ? "Shift+" : "") + (held & kCtrl ? "Ctrl+" : "") + (held & kK ? "K+" : "");
}

std::string ProjectText(const Project& p) {
    char text[200];
    std::snprintf(text, sizeof text, "%d frames %dx%d rate %d/%d, %d ch x %d, cursor %d%s%s", p.frameCount, p.width,
                  p.height, p.videoRate, p.videoScale, p.channels, p.samplesPerFrame, p.cursor,
                  p.sizeOverride.empty() ? "" : ", size overrides", p.samplesOverride.empty() ? "" : ", sample overrides");
    return text;
}

std::string Describe(const Action& x) {
    auto n = [](int v) { return std::to_string(v); };
    switch (x.kind) {
    case Kind::Command: return "command " + n(x.a);
    case Kind::Button: return "button " + n(x.a);
    case Kind::Key: return "key " + HeldText(x.held) + n(x.a) + " x" + n(x.b) + (x.c ? " (auto-repeat)" : "");
    case Kind::Mouse: {
        static const char* const what[] = {"press", "move", "release", "drag"};
        return std::string("mouse ") + what[x.a & 3] + " at (" + n(x.b) + ", " + n(x.c) + ")" +
               (x.inner.empty() ? "" : ", " + n(static_cast<int>(x.inner.size())) + " moves");
    }
    case Kind::Wheel: return "wheel " + n(x.a);
    case Kind::Resize: return "resize to " + n(x.a) + "x" + n(x.b);
    case Kind::Repaint: return "repaint " + n(x.a);
    case Kind::Settings:
        return std::string("settings dialog, ") + (x.a == 0 ? "Cancel" : x.a == 1 ? "OK \"" + x.text + "\"" : "closed") +
               (x.inner.empty() ? "" : ", with " + n(static_cast<int>(x.inner.size())) + " inside");
    case Kind::Information:
        return "information box" + (x.inner.empty() ? std::string() : ", with " + n(int(x.inner.size())) + " inside");
    case Kind::Play: {
        std::string how = x.a == 2 ? "Space" : x.a == 1 ? "button" : "menu";
        if (x.a >= kFirstShuttle) {
            const ShuttleWay& way = kShuttles[x.a - kFirstShuttle];
            how = way.key ? std::string("shuttle key ") + (way.shift ? "Shift+" : "") + static_cast<char>(way.key)
                          : "shuttle command " + n(way.command);
        }
        return "play (" + how + "), " + n(static_cast<int>(x.inner.size())) + " during it";
    }
    case Kind::Load:
        return std::string("load (") + (x.a ? "button" : "menu") + ")" +
               (x.b == 1 ? ", to its end" : x.b == 2 ? ", to " + n(x.c) + " frames" : "");
    case Kind::Stop: return std::string("stop (") + (x.a ? "button" : "menu") + ")";
    case Kind::Release: return "release";
    case Kind::CloseProject: return "close the project";
    case Kind::OpenProject: return "open " + ProjectText(x.project);
    case Kind::ReplaceProject: return "replace by " + ProjectText(x.project);
    case Kind::Cursor: return "cursor " + n(x.a);
    case Kind::Selection: return x.c ? "selection " + n(x.a) + ".." + n(x.b) : std::string("no selection");
    case Kind::Editing: return "IsEditing answers " + n(x.a);
    case Kind::FrameCount: return "frame count " + n(x.a);
    case Kind::RenderCost: return "render cost " + n(x.a) + " ms";
    case Kind::Exit: return "HostMsgExit";
    case Kind::Init: return "HostMsgInit";
    case Kind::InitAgain: return "HostMsgInit again";
    case Kind::Vanish: return "the project closes without a message";
    case Kind::ExitInit: return "HostMsgExit, HostMsgInit";
    case Kind::PostBurst: return "post " + n(static_cast<int>(x.inner.size())) + " and pump";
    case Kind::Pump: return "pump " + n(x.a) + " ms";
    case Kind::Quit: return "quit with code " + n(x.a);
    case Kind::SafetyStop: return "safety stop";
    }
    return "?";
}

// --- Drawing the sequence ------------------------------------------------------------------

Project RandomProject(Rng& r) {
    Project p;
    p.frameCount = r.Chance(4) ? 0 : r.Range(1, 48);
    p.width = r.Chance(5) ? r.Range(1, 3) : r.Range(8, 160);
    p.height = r.Chance(5) ? r.Range(1, 3) : r.Range(6, 120);
    struct Rate { int rate, scale; };
    static const Rate rates[] = {{30, 1},   {60, 1},   {120, 1}, {240, 1}, {240, 1}, {500, 1},
                                 {1000, 1}, {1000, 1}, {30000, 1001}, {0, 1}, {30, 0}, {-30, 1}, {25, -1}};
    const Rate rate = r.Pick(rates);
    p.videoRate = rate.rate;
    p.videoScale = rate.scale;
    static const int channels[] = {1, 2, 2, 2, 2, 6, 8, 0};
    p.channels = r.Pick(channels);
    p.samplesPerFrame = r.Chance(3) ? 0 : r.Range(1, 1600);
    p.cursor = r.Chance(10) ? r.Range(-2, p.frameCount + 3) : r.Range(0, p.frameCount > 0 ? p.frameCount - 1 : 0);
    if (r.Chance(20)) {
        p.hasSelection = true;
        p.selectionStart = r.Range(-1, p.frameCount + 1);
        p.selectionEnd = r.Range(-1, p.frameCount + 1);
    }
    p.renderCostMs = r.Chance(10) ? r.Range(1, 3) : 0;
    if (r.Chance(15)) {
        for (int i = r.Range(1, 3); i > 0; --i) {
            const int frame = r.Range(0, p.frameCount);
            const std::pair<int, int> sizes[] = {{0, 0},          {-5, 7},           {1, 1},
                                                 {p.width * 2 + 3, p.height * 2 + 1}, {p.width / 2, p.height / 3},
                                                 {p.width + 1, p.height}};
            p.sizeOverride[frame] = r.Pick(sizes);
        }
    }
    if (r.Chance(15)) {
        for (int i = r.Range(1, 3); i > 0; --i) {
            const int frame = r.Range(0, p.frameCount);
            const int counts[] = {0, -3, p.samplesPerFrame * 2 + 7, p.samplesPerFrame / 2, 1};
            p.samplesOverride[frame] = r.Pick(counts);
        }
    }
    return p;
}

const int kGroupA[] = {CMD_PLAY_SELECTION, CMD_LOOP,     CMD_MODE_VIDEO_AUDIO, CMD_MODE_VIDEO, CMD_MODE_AUDIO,
                       CMD_QUALITY_FULL,   CMD_QUALITY_HALF, CMD_QUALITY_QUARTER, CMD_VIEW_25,    CMD_VIEW_50,
                       CMD_VIEW_100,       CMD_VIEW_200, CMD_VIEW_640,         CMD_VIEW_320,   CMD_VIEW_160,
                       CMD_VIEW_WINDOW,    CMD_BOUNCE,   CMD_BOUNCE};
// Commands on the run: the marks, the frame to the clipboard, the pause.
const int kRunCommands[] = {CMD_MARK_IN, CMD_MARK_OUT, CMD_MARKS_CLEAR, CMD_COPY_FRAME, CMD_SHUTTLE_PAUSE};
const int kGroupB[] = {CMD_PLAY, CMD_STOP, CMD_LOAD, CMD_RELEASE};
const int kButtons[] = {BTN_PLAY, BTN_STOP, BTN_READ};

// What the drawing may know of the state: only what the actions alone decide.
struct View {
    bool open = true;
    int editing = 1;
    int frameCount = 0;
    bool initialized = false;
};
View g_view;

Action Draw(Rng& r, int depth);
Action DrawPlay(Rng& r, int depth, int how);

void DrawInner(Rng& r, int depth, int count, std::vector<Action>& out, int maxTurn) {
    for (int i = 0; i < count; ++i) {
        Action x = Draw(r, depth + 1);
        x.turn = r.Range(0, maxTurn);
        out.push_back(std::move(x));
    }
}

Action DrawQuit(Rng& r) {
    Action x;
    x.kind = Kind::Quit;
    x.a = r.Chance(50) ? 0 : r.Range(1, 255);
    return x;
}

// A play (how: 0 the menu, 1 the button, 2 the Space key); at the top with
// the actions that land during it, most often ending with a stop so that
// passes stay short.
Action DrawPlay(Rng& r, int depth, int how) {
    Action x;
    x.kind = Kind::Play;
    x.a = how;
    if (depth == 0) {
        DrawInner(r, depth, r.Range(0, 3), x.inner, 12);
        if (r.Chance(30)) {
            Action quit = DrawQuit(r);
            quit.turn = r.Range(0, 8);
            x.inner.push_back(quit);
        }
        if (r.Chance(85)) {
            Action stop;
            stop.kind = Kind::Stop;
            stop.a = r.Chance(50);
            stop.turn = r.Range(0, 16);
            x.inner.push_back(stop);
        }
    }
    return x;
}

// One action. depth 0: at the top, between host messages; deeper: posted into
// a playback, a dialog or a pump, where nothing waits for anything.
Action Draw(Rng& r, int depth) {
    Action x;
    const bool top = depth == 0;
    // Out of states where nothing can load or play, most often step back into
    // one. These states follow from the actions alone, so the draw stays a
    // function of the seed.
    if (top && !g_view.open && r.Chance(35)) {
        x.kind = Kind::OpenProject;
        x.project = RandomProject(r);
        return x;
    }
    if (top && !g_view.initialized && r.Chance(35)) {
        x.kind = Kind::Init;
        return x;
    }
    if (top && g_view.editing != 1 && r.Chance(30)) {
        x.kind = Kind::Editing;
        x.a = 1;
        return x;
    }
    if (top && r.Chance(6)) {  // a whole load, so that more plays find a run
        x.kind = Kind::Load;
        x.a = r.Chance(40);
        x.b = 1;
        return x;
    }
    const int roll = r.Below(1000);
    if (roll < 150) {
        x.kind = Kind::Command;
        x.a = r.Pick(kGroupA);
    } else if (roll < 222) {
        x.kind = Kind::Key;
        // J and L alone start playbacks (DrawPlay): here with K (a step) or Ctrl (nothing).
        static const int keys[] = {VK_LEFT, VK_RIGHT, VK_LEFT, VK_RIGHT, VK_UP, VK_HOME, VK_END, 'I', 'O',
                                   VK_DELETE, 'K', 'C', 'J', 'L'};
        x.a = r.Pick(keys);
        x.c = r.Chance(30);
        x.b = x.c ? r.Range(2, 40) : r.Range(1, 3);
        x.held = r.Chance(15) ? kShift : 0;
        if (x.a == 'C') x.held |= r.Chance(85) ? kCtrl : 0;
        if (x.a == 'J' || x.a == 'L') x.held |= r.Chance(85) ? kK : kCtrl;
        if (x.a != 'J' && x.a != 'L' && r.Chance(5)) x.held |= kCtrl;
    } else if (roll < 262) {
        // The hand on the band: where, and for a drag the moves of it.
        x.kind = Kind::Mouse;
        x.a = r.Below(4);
        x.b = r.Below(6);
        x.c = r.Below(4);
        if (x.a == 3) {
            for (int i = r.Range(1, 4); i > 0; --i) {
                Action move;
                move.kind = Kind::Mouse;
                move.a = 1;
                move.b = r.Below(6);
                move.c = r.Below(4);
                x.inner.push_back(move);
            }
        }
    } else if (roll < 270) {
        x.kind = Kind::Wheel;
        static const int deltas[] = {120, -120, 240, -360, 60, -60, 30};
        x.a = r.Pick(deltas);
    } else if (roll < 360) {
        if (r.Chance(40)) return DrawPlay(r, depth, kFirstShuttle + r.Below(static_cast<int>(std::size(kShuttles))));
        return DrawPlay(r, depth, r.Chance(40) ? 1 : r.Chance(25) ? 2 : 0);
    } else if (roll < 410) {
        x.kind = Kind::Stop;
        x.a = r.Chance(50);
    } else if (roll < 500) {
        x.kind = Kind::Load;
        x.a = r.Chance(40);
        if (top) {
            x.b = r.Chance(30) ? 0 : r.Chance(65) ? 1 : 2;
            x.c = r.Range(1, 20);
        }
    } else if (roll < 515) {
        x.kind = Kind::Release;
    } else if (roll < 590) {
        x.kind = Kind::Resize;
        x.a = r.Chance(10) ? 0 : r.Range(1, 900);
        x.b = r.Chance(25) ? r.Range(0, 60) : r.Range(60, 700);
    } else if (roll < 640) {
        x.kind = Kind::Repaint;
        x.a = r.Below(4);
    } else if (roll < 665) {
        x.kind = Kind::Settings;
        x.a = r.Below(3);
        static const int values[] = {0, 1, 2, 3, 4, 4, 5, 6, 8, 12, 16, 4096};
        x.b = r.Pick(values);
        const std::string digits = std::to_string(x.b);
        switch (r.Below(5)) {
        case 0: x.text = digits; break;
        case 1: x.text = "  " + digits; break;
        case 2: x.text = digits + "abc"; break;
        case 3: x.text = "+" + digits; break;
        default: x.text = x.b == 0 ? "" : digits; break;
        }
        if (depth < 2 && r.Chance(20)) DrawInner(r, depth, 1, x.inner, 0);
    } else if (roll < 685) {
        x.kind = Kind::Information;
        if (depth < 2 && r.Chance(15)) DrawInner(r, depth, 1, x.inner, 0);
    } else if (roll < 735) {
        const int count = g_view.frameCount;
        if (r.Chance(50)) {
            x.kind = Kind::Cursor;
            x.a = r.Chance(10) ? r.Range(-3, count + 5) : r.Range(0, count);
        } else {
            x.kind = Kind::Selection;
            x.c = r.Chance(75);
            x.a = r.Range(-2, count + 2);
            x.b = r.Chance(80) ? x.a + r.Range(0, 12) : r.Range(-2, count + 2);
        }
    } else if (roll < 755) {
        x.kind = Kind::Editing;
        static const int values[] = {0, 1, 1, 1, 1, 1, 2, -1};
        x.a = r.Pick(values);
    } else if (roll < 765) {
        x.kind = Kind::FrameCount;
        x.a = r.Range(0, 60);
    } else if (roll < 775) {
        x.kind = Kind::RenderCost;
        x.a = r.Chance(70) ? 0 : r.Range(1, 4);
    } else if (roll < 790) {
        x.kind = Kind::CloseProject;
    } else if (roll < 850) {
        x.kind = r.Chance(30) ? Kind::ReplaceProject : Kind::OpenProject;
        x.project = RandomProject(r);
    } else if (roll < 862) {
        x.kind = Kind::ExitInit;
    } else if (roll < 868) {
        x.kind = Kind::Exit;
    } else if (roll < 874) {
        x.kind = Kind::Vanish;
    } else if (roll < 878) {
        x.kind = Kind::InitAgain;
    } else if (roll < 900) {
        x.kind = Kind::Init;  // only acts when the plug-in has exited
    } else if (roll < 930) {
        x.kind = Kind::Button;
        x.a = r.Pick(kButtons);
        if (x.a == BTN_PLAY) return DrawPlay(r, depth, 1);
    } else if (roll < 960) {
        x.kind = Kind::Command;
        x.a = r.Chance(40) ? r.Pick(kRunCommands) : r.Pick(kGroupB);
        if (x.a == CMD_PLAY) return DrawPlay(r, depth, 0);
    } else if (top && roll < 985) {
        x.kind = Kind::PostBurst;
        DrawInner(r, depth, r.Range(1, 5), x.inner, 0);
    } else if (top && roll < 990) {
        return DrawQuit(r);
    } else {
        x.kind = Kind::Pump;
        x.a = r.Range(0, 15);
    }
    return x;
}

// --- The run's state -------------------------------------------------------------------------

// What the plug-in and the host's store should hold, as the actions alone decide it.
struct Model {
    PreviewSettings settings{};
    // What the host's store should hold: what it was given before the run,
    // then each save. Nothing may overwrite it before init or after exit.
    std::map<std::string, int> store;
    // A quit posted and not yet taken by the host's own loop (the host's
    // Pump). Until then every playback ends at its next wait: each play
    // started since has at most one turn that is not late, those that were
    // running none.
    bool quitPending = false;
    int quitsPosted = 0;
    int quitCode = 0;
    int playsSinceQuit = 0;
    int turnsSinceQuit = 0;
    // The parts of a wheel notch the plug-in may keep: a new init starts it
    // afresh, a load that starts drops it (a refused one does not).
    std::set<int> wheelRests{0};
    uint32_t quitAt = 0;  // the player's clock when the first pending quit was posted
};

// How the actions reach the plug-in and where the run stands.
struct Driver {
    StandinHost* host = nullptr;
    HWND window = nullptr;  // message-only: its messages run the actions posted to it
    standin::Watchdog* watchdog = nullptr;
    LPTOP_LEVEL_EXCEPTION_FILTER harnessFilter = nullptr;
    int step = 0;
    int depth = 0;  // 1 while a top-level action runs; deeper inside it
    std::deque<std::string> trail;
    std::map<int, Action> posted;  // messages on their way
    int nextPosted = 0;
    std::vector<Action> duringPlay;  // waiting for their turn, in order of turn
    int turns = 0;                   // play-loop turns since the top-level action began
    int heldTurns = 0;               // of them, turns the hand held the bar
    int playbacks = 0;               // play commands running, nested ones included
    // Dialogs: one unanswered at a time (see Execute).
    int dialogsOpen = 0;         // a settings dialog is open: its OK may have changed the memory setting already
    bool awaitingAnswer = false;  // a dialog was asked for and has not been answered yet
    std::deque<Action> laterDialogs;
    std::deque<Action> afterSettings;
    // Exits and file closes under way: their saves are half done until they
    // return (a host that handles messages in its services runs others there).
    int saving = 0;
    int executed = 0;  // actions begun, nested ones included
    // Load commands under way: one that asks the host for its figures refuses
    // the play, stop, load and release commands that come inside.
    int loadsUnderWay = 0;
    // The host's class has CS_DBLCLKS: a press right after a release comes
    // as WM_LBUTTONDBLCLK, the second press of a quick pair.
    bool doubleClicks = false;
    UINT lastMouse = 0;
};

// Figures for the summary.
struct Figures {
    int allTurns = 0;
    int playsThatRan = 0;     // plays with at least one turn
    int polledPlays = 0;      // of those, plays that waited with Sleep(1) polling
    int loadsWithFrames = 0;  // loads started with a run of frames to load
    int sectionLoads = 0;     // of those, loads with the pictures in a section
    int verifiedRuns = 0;     // whole runs checked slot by slot
    int limitMessages = 0;    // loads told the memory setting holds no picture
    int quitsDuringPlay = 0;
    int uninitialized = 0;  // actions that found the plug-in before init or after exit
    std::map<std::string, int> playState;                  // what each play command found
    std::map<std::string, std::pair<int, double>> timing;  // kind -> (count, ms)
};

Model g_model;
Driver g_driver;
Figures g_figures;
// Each play waits on the high-resolution timer or, forced, with the Sleep(1)
// polling, drawn from its own generator so that the seed's sequence of
// actions stays what it was. A nested play may wait the other way.
Rng g_waitRng{0};

void PostToDriver(const Action& x);

// Called by every answer, first thing: the next dialog may come.
void Answered() {
    g_driver.awaitingAnswer = false;
    if (g_driver.laterDialogs.empty()) return;
    PostToDriver(g_driver.laterDialogs.front());
    g_driver.laterDialogs.pop_front();
}

constexpr int kSafetyTurns = 80;


const char* const kKeys[] = {setting_keys::kViewSize,   setting_keys::kPlayMode,       setting_keys::kPlaySelect,
                             setting_keys::kPlayLoop,   setting_keys::kPreviewQuality, setting_keys::kUseMemory,
                             setting_keys::kPlayBounce, setting_keys::kCompactFrames};
constexpr int kKeyCount = static_cast<int>(std::size(kKeys));

int ModelValue(int index) {
    switch (index) {
    case 0: return g_model.settings.viewSize;
    case 1: return g_model.settings.playMode;
    case 2: return g_model.settings.playSelect ? 1 : 0;
    case 3: return g_model.settings.playLoop ? 1 : 0;
    case 4: return g_model.settings.quality;
    case 5: return g_model.settings.useMemory;
    case 6: return g_model.settings.playBounce ? 1 : 0;
    default: return g_model.settings.compactFrames ? 1 : 0;
    }
}

std::string Where() {
    return "seed " + std::to_string(g_seed) + ", step " + std::to_string(g_driver.step) + ", depth " + std::to_string(g_driver.depth);
}

void Remember(const std::string& what) {
    g_driver.trail.push_back("step " + std::to_string(g_driver.step) + (g_driver.depth > 1 ? " (inside, depth " + std::to_string(g_driver.depth) + ")" : "") +
                      ": " + what);
    if (g_driver.trail.size() > 40) g_driver.trail.pop_front();
}

void PrintTrail() {
    std::printf("  storm seed %u failed at step %d; the last actions:\n", g_seed, g_driver.step);
    for (const std::string& line : g_driver.trail) std::printf("    %s\n", line.c_str());
    std::printf("  replay: storm_test.exe --seed %u --actions %d%s\n", g_seed, g_driver.step,
                g_pumpingHost ? " --pumping-host" : "");
    std::fflush(stdout);
}


// A fault: the trail first, then the harness's own report and end.
LONG WINAPI OnFault(EXCEPTION_POINTERS* info) {
    PrintTrail();
    if (g_driver.harnessFilter) return g_driver.harnessFilter(info);
    TerminateProcess(GetCurrentProcess(), 4);
    return EXCEPTION_CONTINUE_SEARCH;
}

struct Bases {
    void* video = nullptr;
    void* audio = nullptr;
};
Bases CurrentBases() {
    Bases b;
    if (g_previewCache) {
        b.video = g_previewCache->video->block.base;
        b.audio = g_previewCache->audio->block.base;
    }
    return b;
}
void CheckGivenBack(const Bases& b, const char* after) {
    wine_test::Note note(std::string("memory after ") + after);
    if (b.video || b.audio) CHECK(storm::NoBlocksHeld());
    if (g_previewCache) {
        CHECK(g_previewCache->video->block.base == nullptr);
        CHECK(g_previewCache->audio->block.base == nullptr);
    }
}

// (Enumeration callbacks are stdcall on 32-bit Windows: named functions, not lambdas.)
BOOL CALLBACK CountDialog(HWND hwnd, LPARAM n) {
    char name[16] = {};
    GetClassNameA(hwnd, name, sizeof name);
    if (std::strcmp(name, "#32770") == 0 && IsWindowVisible(hwnd)) ++*reinterpret_cast<int*>(n);
    return TRUE;
}

// Visible dialogs and message boxes of this thread.
int OpenDialogs() {
    int count = 0;
    EnumThreadWindows(GetCurrentThreadId(), CountDialog, reinterpret_cast<LPARAM>(&count));
    return count;
}

// What IsEditing answers, asked without the service: a host that handles
// queued messages in its services would handle them for the storm's asking.
int EditingAnswer() {
    const Project project = g_driver.host->GetProject();
    return project.open ? project.editingValue : 0;
}
bool Editing() { return EditingAnswer() == 1; }

// The model follows the settings command by command. A host that handles
// queued messages in its services runs other actions in the middle of a
// command, before or after the plug-in has applied it (an exit there saves
// either), so with --pumping-host the settings are left to the other storm
// and the stored ones are followed as saved.
bool SettingsModelled() { return !g_pumpingHost; }
bool Initialized() { return g_previewCache != nullptr; }

// Everything that must hold between any two messages.
void CheckInvariants() {
    CHECK_EQ(g_driver.host->NonZeroHookResults(), 0);
    CHECK_EQ(g_driver.host->UnexpectedDialogs(), 0);
    CHECK(IsWindow(g_driver.host->Window()));
    CHECK_EQ(g_previewCache == nullptr, g_previewPlayer == nullptr);
    if (SettingsModelled()) {
        CHECK_EQ(g_settings.viewSize, g_model.settings.viewSize);
        CHECK_EQ(g_settings.playMode, g_model.settings.playMode);
        CHECK_EQ(g_settings.playSelect != 0, g_model.settings.playSelect != 0);
        CHECK_EQ(g_settings.playLoop != 0, g_model.settings.playLoop != 0);
        CHECK_EQ(g_settings.quality, g_model.settings.quality);
        if (g_driver.dialogsOpen == 0) CHECK_EQ(g_settings.useMemory, g_model.settings.useMemory);
        CHECK_EQ(g_settings.playBounce != 0, g_model.settings.playBounce != 0);
    }
    for (const auto& [key, value] : g_model.store) {
        if (g_driver.saving > 0) break;
        wine_test::Note note(std::string("stored ") + key);
        CHECK_EQ(g_driver.host->Setting(key).value_or(-12345), value);
    }
    // One loader at a time, and none left once the plug-in has joined its own.
    CHECK_EQ(g_driver.host->Counts().loadersAtOnce, 0);
    if (!g_previewCache || !g_previewCache->loaderThread) CHECK_EQ(g_driver.host->LiveRenderers(), 0);
    const PreviewCache* cache = g_previewCache;
    storm::CheckOsObjects(cache, g_driver.playbacks);
    if (!cache) return;
    storm::CheckStores(*cache);
    if (const PreviewPlayer* player = g_previewPlayer) {
        CHECK(player->window == g_driver.host->Window());
        CHECK(player->cache == cache);
        CHECK(player->settings == &g_settings);
        // A hand on the bar holds the mouse, and only then; a frame chosen by
        // hand, and a sound that leads the picture, belong to a playback.
        CHECK_EQ(GetCapture() == g_driver.host->Window(), player->scrubbing);
        if (!player->playing) {
            CHECK(!player->seekPending);
            CHECK(!player->soundLeads);
        }
        // The shuttle's speeds, and none other.
        const double speed = player->speed;
        CHECK(speed == 1 || speed == -1 || speed == 0.5 || speed == -0.5 || speed == 2 || speed == -2 || speed == 4 ||
              speed == -4);
        // Once a load has ended, the marks lie in the run it brought.
        const uint32_t loaded = cache->loadedCount.load();
        if (!cache->loaderThread && !cache->loading.load() && loaded > 0) {
            const int64_t first = cache->firstFrame;
            for (const int32_t mark : {player->inMark, player->outMark}) {
                wine_test::Note note("a mark at " + std::to_string(mark));
                CHECK(mark == kNoMark || (mark >= first && mark < first + loaded));
            }
        }
    }
}

// Nothing loads: no thread, or (when the load ended by itself just before a
// stop, which then stopped the playback instead) one that has ended or is
// about to, its completion still on its way.
void CheckQuiet(const char* after) {
    wine_test::Note note(std::string("after ") + after);
    if (g_previewCache) {
        CHECK(!g_previewCache->loading.load());
        if (void* thread = g_previewCache->loaderThread)
            CHECK_EQ(WaitForSingleObject(static_cast<HANDLE>(thread), INFINITE), WAIT_OBJECT_0);
    }
    if (g_previewPlayer) CHECK(!g_previewPlayer->playing);
}

// The last save must be the six keys with the model's values, and the store must hold them.
void CheckLastSave(const char* after) {
    wine_test::Note note(std::string("settings saved at ") + after);
    const auto saves = g_driver.host->SettingSaves();
    if (!SettingsModelled()) {
        // Saves of an exit run inside another's may interleave: each key's
        // last save is what the store holds.
        for (const char* key : kKeys) {
            wine_test::Note which(key);
            const auto last = std::find_if(saves.rbegin(), saves.rend(),
                                           [&](const standin::SettingWrite& w) { return w.key == key; });
            CHECK(last != saves.rend());
            if (last == saves.rend()) continue;
            CHECK_EQ(g_driver.host->Setting(key).value_or(-12345), last->value);
            g_model.store[key] = last->value;
        }
        return;
    }
    CHECK(saves.size() >= size_t{kKeyCount});
    if (saves.size() < size_t{kKeyCount}) return;
    for (int i = 0; i < kKeyCount; ++i) {
        const standin::SettingWrite& w = saves[saves.size() - kKeyCount + static_cast<size_t>(i)];
        wine_test::Note key(kKeys[i]);
        CHECK_EQ(w.key, std::string(kKeys[i]));
        if (SettingsModelled()) CHECK_EQ(w.value, ModelValue(i));
        CHECK_EQ(g_driver.host->Setting(kKeys[i]).value_or(-12345), w.value);
        g_model.store[kKeys[i]] = SettingsModelled() ? ModelValue(i) : w.value;
    }
}

// File close or exit before init (or after exit): nothing saved.
void CheckNothingSaved(size_t savesBefore, const char* after) {
    wine_test::Note note(std::string("no settings saved at ") + after);
    CHECK_EQ(g_driver.host->SettingSaves().size(), savesBefore);
}

// The cache's limit for a setting: MiB in bytes, in 64 bits, none when negative.
uint64_t LimitBytes(int mebibytes) {
    if (mebibytes <= 0) return 0;
    return uint64_t{static_cast<uint32_t>(mebibytes)} << 20;
}

// What LoadSettings should make of the store.
void ModelFromStore() {
    auto stored = [](const char* key, int fallback) { return g_driver.host->Setting(key).value_or(fallback); };
    g_model.settings.viewSize = stored(setting_keys::kViewSize, 7);
    g_model.settings.playMode = stored(setting_keys::kPlayMode, 0);
    g_model.settings.playSelect = stored(setting_keys::kPlaySelect, 0) != 0;
    g_model.settings.playLoop = stored(setting_keys::kPlayLoop, 0) != 0;
    const int quality = stored(setting_keys::kPreviewQuality, 100);
    g_model.settings.quality = quality < 0 ? 0 : quality > 100 ? 100 : quality;
    g_model.settings.useMemory = stored(setting_keys::kUseMemory, 4);
    g_model.settings.playBounce = stored(setting_keys::kPlayBounce, 0) != 0;
    g_model.settings.compactFrames = stored(setting_keys::kCompactFrames, 0) != 0;
}

void SendInitChecked() {
    g_driver.host->SendInit();
    ModelFromStore();
    g_model.wheelRests = {0};
    CHECK(g_previewCache != nullptr);
    if (!g_previewCache) return;
    if (SettingsModelled()) {
        CHECK_EQ(g_previewCache->memoryLimit, LimitBytes(g_model.settings.useMemory));
        CHECK_EQ(g_previewCache->qualityScale, g_model.settings.quality / 100.0);
    }
    CHECK(!g_previewCache->playable);
}

void SendExitChecked() {
    const bool initialized = Initialized();
    const size_t savesBefore = g_driver.host->SettingSaves().size();
    const Bases before = CurrentBases();
    ++g_driver.saving;
    g_driver.host->SendExit();
    --g_driver.saving;
    CHECK(g_previewCache == nullptr);
    CHECK(g_previewPlayer == nullptr);
    CheckGivenBack(before, "exit");
    if (initialized) CheckLastSave("exit");
    else CheckNothingSaved(savesBefore, "an exit before init");
}

void PostToDriver(const Action& x) {
    const int id = g_driver.nextPosted++;
    g_driver.posted[id] = x;
    PostMessageA(g_driver.window, WM_APP, static_cast<WPARAM>(id), 0);
}

void Execute(const Action& x);

// Once the host's loop has taken every quit posted: the last one's code, and
// no playback went on past it.
void TakenQuit() {
    if (!g_model.quitPending || g_driver.host->QuitsSeen() != g_model.quitsPosted) return;
    g_model.quitPending = false;
    CHECK_EQ(g_driver.host->LastQuitCode(), g_model.quitCode);
    CHECK(g_model.turnsSinceQuit <= g_model.playsSinceQuit);
}

void ApplyGroupA(int id) {
    switch (id) {
    case CMD_PLAY_SELECTION: g_model.settings.playSelect = !g_model.settings.playSelect; break;
    case CMD_LOOP:
        g_model.settings.playLoop = !g_model.settings.playLoop;
        g_model.settings.playBounce = false;
        break;
    case CMD_BOUNCE:
        if (g_model.settings.playLoop && g_model.settings.playBounce) {
            g_model.settings.playBounce = false;
        } else {
            g_model.settings.playLoop = true;
            g_model.settings.playBounce = true;
        }
        break;
    case CMD_MODE_VIDEO_AUDIO: g_model.settings.playMode = 0; break;
    case CMD_MODE_VIDEO: g_model.settings.playMode = 1; break;
    case CMD_MODE_AUDIO: g_model.settings.playMode = 2; break;
    case CMD_QUALITY_FULL: g_model.settings.quality = 100; break;
    case CMD_QUALITY_HALF: g_model.settings.quality = 50; break;
    case CMD_QUALITY_QUARTER: g_model.settings.quality = 25; break;
    default:
        if (id >= CMD_VIEW_FIRST && id <= CMD_VIEW_LAST) g_model.settings.viewSize = id - CMD_VIEW_FIRST;
        break;
    }
}

bool HandPredictable(const PreviewCache* cache, const PreviewPlayer* player);

// The marks after a mark command (or its key), where the actions alone
// decide it: the in or out mark at the frame shown when the run holds it,
// both gone at a clear; other commands leave them.
std::pair<int32_t, int32_t> MarksAfter(int id, const PreviewPlayer& player, const PreviewCache& cache) {
    if (id == CMD_MARKS_CLEAR) return {kNoMark, kNoMark};
    std::pair<int32_t, int32_t> marks{player.inMark, player.outMark};
    const uint32_t slot = static_cast<uint32_t>(player.currentFrame) - static_cast<uint32_t>(cache.firstFrame);
    if ((id == CMD_MARK_IN || id == CMD_MARK_OUT) && slot < cache.loadedCount.load() && slot < cache.video->capacity)
        (id == CMD_MARK_IN ? marks.first : marks.second) = player.currentFrame;
    return marks;
}

// After a copy where the actions alone decide it: the clipboard holds the
// picture CopiedFrameSize says when the frame shown is in the run.
void CheckCopied(const PreviewPlayer& player, const PreviewCache& cache) {
    const uint32_t slot = static_cast<uint32_t>(player.currentFrame) - static_cast<uint32_t>(cache.firstFrame);
    if (slot >= cache.loadedCount.load() || slot >= cache.video->capacity) return;
    const SIZE copied = storm::ClipboardPictureSize();
    const SIZE want = storm::CopiedFrameSize(*g_driver.host, player, cache);
    CHECK_EQ(copied.cx, want.cx);
    CHECK_EQ(copied.cy, want.cy);
}

// How a command is given: a menu item, a button, or the Space key (play or pause).
enum class Via { Menu, Button, Space };

void RunCommand(int id, Via via) {
    const bool groupB = id == CMD_PLAY || id == CMD_STOP || id == CMD_LOAD || id == CMD_RELEASE || id >= BTN_PLAY;
    const bool initialized = Initialized();  // before init and after exit no command acts
    const bool acts = groupB && Editing() && initialized;
    const bool wasLoading = g_previewCache && g_previewCache->loading.load();
    const Bases before = CurrentBases();
    const int executedBefore = g_driver.executed;
    const bool insideALoad = g_driver.loadsUnderWay > 0;
    const bool load = id == CMD_LOAD || id == BTN_READ;
    // The commands on the run change the marks alone, whatever the host says of its project.
    const PreviewPlayer* const player = g_previewPlayer;
    const bool onRun = std::find(std::begin(kRunCommands), std::end(kRunCommands), id) != std::end(kRunCommands);
    const bool runPredictable = onRun && HandPredictable(g_previewCache, player);
    std::pair<int32_t, int32_t> marks{};
    int32_t frame = 0;
    if (runPredictable) {
        marks = MarksAfter(id, *player, *g_previewCache);
        frame = player->currentFrame;
    }
    g_driver.loadsUnderWay += load;
    if (via == Via::Button) {
        // The buttons exist from the first init on (they go with the window, not at exit).
        const bool clicked = g_driver.host->ClickButton(id);
        if (initialized) CHECK(clicked);
    } else if (via == Via::Space) {
        g_driver.host->SendKey(VK_SPACE);
    } else {
        g_driver.host->SendCommand(id);
    }
    g_driver.loadsUnderWay -= load;
    // Actions run inside the command (a host that handles messages in its
    // services) may have changed what decides it, before or after it acted;
    // a command that came inside a load may have been refused.
    const bool alone = g_driver.executed == executedBefore && !insideALoad;
    if (initialized) ApplyGroupA(id);
    if (id >= CMD_QUALITY_FIRST && id <= CMD_QUALITY_LAST && g_previewCache && SettingsModelled())
        CHECK_EQ(g_previewCache->qualityScale, g_model.settings.quality / 100.0);
    if (runPredictable && alone && g_previewPlayer == player) {
        wine_test::Note note("the marks and the frame after command " + std::to_string(id));
        CHECK_EQ(player->inMark, marks.first);
        CHECK_EQ(player->outMark, marks.second);
        CHECK_EQ(player->currentFrame, frame);
        CHECK(!player->playing);
        if (id == CMD_COPY_FRAME) CheckCopied(*player, *g_previewCache);
    }
    if (!acts || !alone || !g_previewCache) return;
    if (id == CMD_STOP || id == BTN_STOP) {
        if (wasLoading) CheckQuiet("a stop of a load");  // joined, unless the load ended first
        else CHECK(!g_previewPlayer->playing);
    }
    if (id == CMD_RELEASE) {
        CheckQuiet("release");
        CHECK(g_previewCache->loaderThread == nullptr);
        CheckGivenBack(before, "release");
        CHECK(!g_previewCache->playable);
    }
}

void RunPlay(const Action& x) {
    // The actions meant for this playback wait for their turns; whatever the
    // playback does not reach runs right after it.
    std::vector<Action> pending = x.inner;
    std::stable_sort(pending.begin(), pending.end(), [](const Action& l, const Action& r) { return l.turn < r.turn; });
    g_driver.duringPlay.insert(g_driver.duringPlay.end(), pending.begin(), pending.end());
    const int turnsBefore = g_figures.allTurns;
    if (g_model.quitPending) ++g_model.playsSinceQuit;
    ++g_figures.playState[!g_previewCache                     ? "no plug-in"
                  : !Editing()                         ? "no project"
                  : g_previewCache->loading.load()     ? "during a load"
                  : !g_previewCache->playable          ? "nothing to play"
                                                       : "playable"];
    const bool polling = g_waitRng.Chance(50);
    ForcePolling(polling);
    ++g_driver.playbacks;
    if (x.a == 2) {
        // Space pauses a playback (one this action runs nested in) and plays otherwise.
        const bool stops = g_previewPlayer && g_previewPlayer->playing && !g_previewCache->loading.load();
        RunCommand(stops ? CMD_STOP : CMD_PLAY, Via::Space);
    } else if (x.a >= kFirstShuttle) {
        // Plays from the frame shown, or changes the speed of the playback it runs in.
        const ShuttleWay& way = kShuttles[x.a - kFirstShuttle];
        if (way.key) {
            const HeldKeys held(way.shift ? kShift : 0);
            g_driver.host->SendKey(way.key);
        } else {
            RunCommand(way.command, Via::Menu);
        }
    } else {
        RunCommand(x.a ? BTN_PLAY : CMD_PLAY, x.a ? Via::Button : Via::Menu);
    }
    --g_driver.playbacks;
    ForcePolling(false);
    if (g_figures.allTurns != turnsBefore) {
        ++g_figures.playsThatRan;
        if (polling) ++g_figures.polledPlays;
    }
    if (g_driver.depth == 1) {
        g_driver.host->Pump();  // those posted but not yet run
        std::vector<Action> left;
        left.swap(g_driver.duringPlay);
        for (const Action& y : left) Execute(y);
    }
}

void RunLoad(const Action& x) {
    // A load that starts drops the wheel's part of a notch; one refused keeps it.
    g_model.wheelRests.insert(0);
    const bool fresh = g_previewCache && !g_previewCache->loading.load() && Editing();
    const int executedBefore = g_driver.executed;
    const size_t dialogsBefore = g_driver.host->Dialogs().size();
    RunCommand(x.a ? BTN_READ : CMD_LOAD, x.a ? Via::Button : Via::Menu);
    g_model.wheelRests.insert(0);  // the load may have started after a wheel turned inside it
    // The message about the memory setting comes only for a run of no frame
    // whose limit is below one picture (a run started here, not changed since).
    if (g_driver.executed == executedBefore && g_previewCache) {
        const std::vector<standin::DialogRecord> dialogs = g_driver.host->Dialogs();
        for (size_t i = dialogsBefore; i < dialogs.size(); ++i) {
            if (dialogs[i].text.find(LimitHoldsNoFrameMark()) == std::string::npos) continue;
            const PreviewCache& cache = *g_previewCache;
            CHECK_EQ(cache.frameCount, 0u);
            CHECK(cache.memoryLimit < static_cast<uint64_t>(cache.video->frameSize));
            ++g_figures.limitMessages;
        }
    }
    if (g_previewCache && g_previewCache->loading.load() && g_previewCache->frameCount > 0) {
        ++g_figures.loadsWithFrames;
        if (g_previewCache->video->block.section) ++g_figures.sectionLoads;
    }
    if (x.b == 0 || !g_previewCache) return;
    const int target = x.c;
    auto reached = [&] {
        const PreviewCache* c = g_previewCache;
        if (!c || !c->loading.load()) return true;
        return x.b == 2 && c->loadedCount.load() >= static_cast<uint32_t>(target);
    };
    CHECK(g_driver.host->PumpUntil(reached, standin::kDefaultWaitMs, "the load to reach its point"));
    // A load started here and waited for at the top, with nothing else
    // happening meanwhile, brings its whole run, every slot the host's frame.
    if (fresh && x.b == 1 && g_driver.depth == 1 && g_driver.executed == executedBefore && g_previewCache) {
        CHECK(g_driver.host->PumpUntil(
            [] { return !g_previewCache->loaderThread; }, standin::kDefaultWaitMs, "the load's completion"));
        const PreviewCache& cache = *g_previewCache;
        CHECK_EQ(cache.loadedCount.load(), cache.frameCount);
        CHECK_EQ(cache.playable, cache.frameCount > 0);
        CHECK_EQ(storm::RunMismatch(cache, g_driver.host->GetProject()), std::string());
        CHECK_EQ(storm::ScreenMismatch(*g_driver.host), std::string());
        ++g_figures.verifiedRuns;
    }
}

// A dialog command with no plug-in to open it: nothing opens, nothing changes.
void RunDialogCommandBeforeInit(int id) {
    const size_t dialogsBefore = g_driver.host->Dialogs().size();
    g_driver.host->SendCommand(id);
    CHECK_EQ(g_driver.host->Dialogs().size(), dialogsBefore);
}

void RunSettings(const Action& x) {
    if (!Initialized()) return RunDialogCommandBeforeInit(CMD_SETTINGS);
    const int before = g_settings.useMemory;
    const uint64_t limitBefore = g_previewCache ? g_previewCache->memoryLimit : 0;
    const size_t dialogsBefore = g_driver.host->Dialogs().size();
    const std::vector<Action> inner = x.inner;
    const int choice = x.a;
    const std::string text = x.text;
    std::string shown;
    g_driver.awaitingAnswer = true;
    g_driver.host->OnDialog([&, inner, choice, text](standin::Dialog& d) {
        Answered();
        shown = d.ItemText(IDC_MEMORY_EDIT);
        for (const Action& y : inner) PostToDriver(y);
        if (choice == 1) {
            d.SetItemText(IDC_MEMORY_EDIT, text);
            d.Press(IDOK);
        } else if (choice == 0) {
            d.Press(IDCANCEL);
        } else {
            PostMessageA(d.Handle(), WM_CLOSE, 0, 0);
        }
    });
    ++g_driver.dialogsOpen;  // the memory setting changes at OK, inside the dialog; the model after it
    g_driver.host->SendCommand(CMD_SETTINGS);
    --g_driver.dialogsOpen;
    CHECK(g_driver.host->Dialogs().size() > dialogsBefore);
    CHECK_EQ(g_driver.host->PendingDialogActions(), 0);
    if (SettingsModelled()) CHECK_EQ(shown, std::to_string(before));
    if (choice == 1) {
        g_model.settings.useMemory = x.b;
        // The dialog changes the setting only; the next load takes its limit from it.
        if (g_previewCache && x.inner.empty() && SettingsModelled())
            CHECK_EQ(g_previewCache->memoryLimit, limitBefore);
    }
    // The settings dialogs that waited for this one.
    for (; !g_driver.afterSettings.empty(); g_driver.afterSettings.pop_front()) PostToDriver(g_driver.afterSettings.front());
    if (g_driver.depth == 1) g_driver.host->Pump();  // at the top, before the next action
}

void RunInformation(const Action& x) {
    if (!Initialized()) return RunDialogCommandBeforeInit(CMD_INFORMATION);
    const std::vector<Action> inner = x.inner;
    bool seen = false;
    g_driver.awaitingAnswer = true;
    g_driver.host->OnDialog([&seen, inner](standin::Dialog& d) {
        Answered();
        seen = true;
        for (const Action& y : inner) PostToDriver(y);
        d.Press(IDOK);
    });
    g_driver.host->SendCommand(CMD_INFORMATION);
    CHECK(seen);
    CHECK_EQ(g_driver.host->PendingDialogActions(), 0);
}

bool LoaderMessageQueued() {
    MSG message;
    return PeekMessageA(&message, g_driver.host->Window(), WM_LOAD_DONE, WM_LOAD_PROGRESS, PM_NOREMOVE) != 0;
}

void RunKey(const Action& x) {
    PreviewCache* cache = g_previewCache;
    PreviewPlayer* player = g_previewPlayer;
    // Predictable only with no loader thread at all, which could end the load
    // meanwhile, and, where services handle queued messages, none of a
    // loader's messages left in the queue to show its frames first.
    const bool predictable = cache && player && !cache->loaderThread && g_driver.depth == 1 &&
                             !(g_pumpingHost && LoaderMessageQueued());
    const int start = player ? player->currentFrame : 0;
    int expected = start;
    // K held with J or L steps as the arrows do; Ctrl with them does nothing.
    const bool stepKey = (x.a == 'J' || x.a == 'L') && (x.held & kK) && !(x.held & kCtrl);
    const int step = x.a == VK_LEFT || (stepKey && x.a == 'J') ? -1 : x.a == VK_RIGHT || stepKey ? 1 : 0;
    // The marks' keys act as their commands, once per press and without Ctrl.
    const int markCommand = x.held & kCtrl || x.c ? 0
                            : x.a == 'I'           ? CMD_MARK_IN
                            : x.a == 'O'           ? CMD_MARK_OUT
                            : x.a == VK_DELETE     ? CMD_MARKS_CLEAR
                                                   : 0;
    std::pair<int32_t, int32_t> marks{};
    if (predictable) marks = markCommand ? MarksAfter(markCommand, *player, *cache) : std::make_pair(player->inMark, player->outMark);
    if (predictable && (x.a == VK_HOME || x.a == VK_END)) {
        // The run's ends, during a load too, while it holds a frame.
        const uint32_t loaded = cache->loadedCount.load();
        if (loaded > 0)
            expected = static_cast<int>(static_cast<uint32_t>(cache->firstFrame) + (x.a == VK_HOME ? 0 : loaded - 1));
    } else if (predictable && !cache->loading.load() && cache->playable) {
        const int64_t first = cache->firstFrame;
        const int64_t end = first + cache->loadedCount.load();
        for (int i = 0; i < x.b && step != 0; ++i) {
            const int64_t target = expected + step;
            if (first >= 0 && target >= first && target < end) expected = static_cast<int>(target);
        }
    }
    const int executedBefore = g_driver.executed;
    {
        const HeldKeys held(x.held);
        for (int i = 0; i < x.b; ++i) {
            if (x.c) g_driver.host->Send(WM_KEYDOWN, static_cast<WPARAM>(x.a), 0x40000001);
            else g_driver.host->SendKey(x.a);
        }
    }
    if (predictable && g_previewPlayer == player && g_driver.executed == executedBefore) {
        CHECK_EQ(player->currentFrame, expected);
        CHECK_EQ(player->inMark, marks.first);
        CHECK_EQ(player->outMark, marks.second);
        CHECK(!player->playing);
        if (x.a == 'C' && (x.held & kCtrl) && !x.c) CheckCopied(*player, *cache);
        // A step shows the frame it steps to.
        if (expected != start) CHECK_EQ(storm::ScreenMismatch(*g_driver.host), std::string());
    }
}

// Where a mouse action lands: b picks the column (0 the first, 1 a third of
// the way, 2 the middle, 3 the last, 4 past the left edge, 5 past the right),
// c the row (0 the bar's bottom row, 1 the band's top row, 2 the band beside
// the buttons, 3 the video area).
POINT MousePoint(int b, int c) {
    const SIZE client = g_driver.host->ClientSize();
    const int w = static_cast<int>(client.cx);
    const int h = static_cast<int>(client.cy);
    const int xs[] = {0, w / 3, w / 2, w - 1, -25, w + 25};
    const int ys[] = {h - 1, h - kBandHeight, h - kButtonStep + 4, h / 3};
    return POINT{xs[b % 6], ys[c % 4]};
}

// What a press, a move or a release of a drag shows, where the actions alone
// decide it (no loader that may move the run, at the top): the frame under
// the pointer in the run as it is.
void ExpectScrub(POINT p, int& expected) {
    const PreviewCache& cache = *g_previewCache;
    int32_t frame = 0;
    if (SeekFrameAtColumn(p.x, g_driver.host->Services()->GetFrameCount(g_driver.host->Edit()),
                          static_cast<int32_t>(g_driver.host->ClientSize().cx), cache.firstFrame,
                          cache.loadedCount.load(), &frame))
        expected = frame;
}

// As for the keys: predictable with no loader, at the top, and with none of a
// loader's messages waiting for a host's service to run them.
bool HandPredictable(const PreviewCache* cache, const PreviewPlayer* player) {
    return cache && player && !cache->loaderThread && g_driver.depth == 1 && !(g_pumpingHost && LoaderMessageQueued());
}

void RunMouse(const Action& x) {
    PreviewCache* cache = g_previewCache;
    PreviewPlayer* player = g_previewPlayer;
    const bool predictable = HandPredictable(cache, player);
    const int executedBefore = g_driver.executed;
    int expected = player ? player->currentFrame : 0;
    bool held = player && player->scrubbing;
    const auto one = [&](int what, int b, int c) {
        const POINT p = MousePoint(b, c);
        const SIZE client = g_driver.host->ClientSize();
        if (predictable) {
            // A press seeks whether or not the bar is held already (a press
            // that no release followed); a press beside the bar does nothing.
            if (what == 0) {
                if (cache->loadedCount.load() > 0 &&
                    InSeekArea(p.x, p.y, static_cast<int32_t>(client.cx), static_cast<int32_t>(client.cy))) {
                    held = true;
                    ExpectScrub(p, expected);
                }
            } else if (held) {
                ExpectScrub(p, expected);
                if (what == 2) held = false;
            }
        }
        static const UINT messages[] = {WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP};
        UINT message = messages[what];
        if (message == WM_LBUTTONDOWN && g_driver.doubleClicks && g_driver.lastMouse == WM_LBUTTONUP)
            message = WM_LBUTTONDBLCLK;
        g_driver.lastMouse = message;
        // As the system does while the mouse is free: WM_SETCURSOR first,
        // which the host answers with its own cursor after the hook.
        HWND window = g_driver.host->Window();
        if (window && GetCapture() != window)
            g_driver.host->Send(WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(HTCLIENT, message));
        g_driver.host->SendMouse(message, p.x, p.y, what == 2 ? 0 : MK_LBUTTON);
    };
    if (x.a == 3) {
        one(0, x.b, x.c);
        for (const Action& move : x.inner) one(1, move.b, move.c);
        one(2, x.inner.empty() ? x.b : x.inner.back().b, x.inner.empty() ? x.c : x.inner.back().c);
    } else {
        one(x.a, x.b, x.c);
    }
    if (predictable && g_previewPlayer == player && g_driver.executed == executedBefore) {
        CHECK_EQ(player->currentFrame, expected);
        CHECK_EQ(player->scrubbing, held);
    }
}

void RunWheel(const Action& x) {
    PreviewCache* cache = g_previewCache;
    PreviewPlayer* player = g_previewPlayer;
    const bool predictable = HandPredictable(cache, player);
    const int executedBefore = g_driver.executed;
    int expected = player ? player->currentFrame : 0;
    int notches = 0;
    bool notchesKnown = true;
    if (cache) {  // the plug-in keeps the rest only from init to exit
        // Each rest it may hold gives its notches and its next rest; a part
        // of a notch turned the other way is dropped first.
        std::set<int> next;
        bool firstRest = true;
        for (int rest : g_model.wheelRests) {
            if ((rest < 0 && x.a > 0) || (rest > 0 && x.a < 0)) rest = 0;
            const int total = rest + x.a;
            const int n = total / WHEEL_DELTA;
            if (!firstRest && n != notches) notchesKnown = false;
            notches = n;
            firstRest = false;
            next.insert(total - n * WHEEL_DELTA);
        }
        g_model.wheelRests = next;
    }
    if (predictable && notchesKnown && !cache->loading.load() && cache->playable) {
        const int64_t first = cache->firstFrame;
        const int64_t end = first + cache->loadedCount.load();
        for (int i = 0; i < (notches < 0 ? -notches : notches); ++i) {
            const int64_t target = notches > 0 ? expected - 1 : expected + 1;  // away from the user: back
            if (first < 0 || target < first || target >= end) break;
            expected = static_cast<int>(target);
        }
    }
    g_driver.host->SendWheel(x.a);
    if (predictable && notchesKnown && g_previewPlayer == player && g_driver.executed == executedBefore)
        CHECK_EQ(player->currentFrame, expected);
}

void Execute(const Action& x) {
    // One unanswered dialog at a time, so that the host's answers, given in
    // the order dialogs appear, reach the dialogs they were meant for. A
    // dialog asked for while another waits for its answer is posted once that
    // answer is given (posted, not re-posted at once: a queue never empty
    // would hold back the timer that answers).
    if ((x.kind == Kind::Settings || x.kind == Kind::Information) && g_driver.awaitingAnswer) {
        g_driver.laterDialogs.push_back(x);
        return;
    }
    // And one settings dialog at a time: its OK sets the memory setting when
    // the dialog handles it, which the model can only follow in that order.
    if (x.kind == Kind::Settings && g_driver.dialogsOpen) {
        g_driver.afterSettings.push_back(x);
        return;
    }
    // A modal dialog's own loop would take a pending quit and close: the
    // host's automation cannot answer a dialog that is gone. So no dialog
    // while a quit waits, and no quit while a dialog is open.
    const bool dialog = x.kind == Kind::Settings || x.kind == Kind::Information;
    if ((dialog && g_model.quitPending) || (x.kind == Kind::Quit && (g_driver.awaitingAnswer || g_driver.dialogsOpen || OpenDialogs()))) {
        Remember("skipped: " + Describe(x));
        return;
    }
    ++g_driver.depth;
    ++g_driver.executed;
    wine_test::Note note(Where() + ": " + Describe(x));
    Remember(Describe(x));
    if (!Initialized()) ++g_figures.uninitialized;
    if (g_driver.depth == 1) {
        g_driver.turns = 0;
        g_driver.heldTurns = 0;
        if (g_driver.watchdog) g_driver.watchdog->SetWhat("storm seed " + std::to_string(g_seed) + " step " + std::to_string(g_driver.step) +
                                            ": " + Describe(x));
    }
    switch (x.kind) {
    case Kind::Command:
        if (x.a == CMD_PLAY) {
            Action play = x;
            play.kind = Kind::Play;
            RunPlay(play);
        } else {
            RunCommand(x.a, Via::Menu);
        }
        break;
    case Kind::Button:
        if (x.a == BTN_PLAY) {
            Action play = x;
            play.kind = Kind::Play;
            play.a = 1;
            RunPlay(play);
        } else {
            RunCommand(x.a, Via::Button);
        }
        break;
    case Kind::Key: RunKey(x); break;
    case Kind::Resize:
        SetWindowPos(g_driver.host->Window(), nullptr, 0, 0, x.a, x.b, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        break;
    case Kind::Repaint:
        if (x.a == 0) {
            InvalidateRect(g_driver.host->Window(), nullptr, TRUE);
            UpdateWindow(g_driver.host->Window());
        } else if (x.a == 1) {
            g_driver.host->Send(WM_PAINT);
        } else if (x.a == 2) {
            g_driver.host->SendWindowChanged();
        } else {
            g_driver.host->Show(false);
            g_driver.host->Show(true);
        }
        // Each way repaints the current frame.
        if (g_driver.depth == 1) CHECK_EQ(storm::ScreenMismatch(*g_driver.host), std::string());
        break;
    case Kind::Settings: RunSettings(x); break;
    case Kind::Information: RunInformation(x); break;
    case Kind::Play: RunPlay(x); break;
    case Kind::Load: RunLoad(x); break;
    case Kind::Stop: RunCommand(x.a ? BTN_STOP : CMD_STOP, x.a ? Via::Button : Via::Menu); break;
    case Kind::Release: RunCommand(CMD_RELEASE, Via::Menu); break;
    case Kind::Mouse: RunMouse(x); break;
    case Kind::Wheel: RunWheel(x); break;
    case Kind::CloseProject:
    case Kind::ReplaceProject: {
        const Bases before = CurrentBases();
        const size_t savesBefore = g_driver.host->SettingSaves().size();
        ++g_driver.saving;
        g_driver.host->CloseProject();
        --g_driver.saving;
        if (g_previewCache) {
            CheckQuiet("file close");
            CHECK(g_previewCache->loaderThread == nullptr);
            CheckGivenBack(before, "file close");
            CHECK(!g_previewCache->playable);
            CHECK_EQ(g_previewCache->loadedCount.load(), 0u);
            CheckLastSave("file close");
        } else {
            CheckNothingSaved(savesBefore, "a file close before init");
        }
        if (x.kind == Kind::ReplaceProject) g_driver.host->OpenProject(x.project);
        break;
    }
    case Kind::OpenProject:
        // The editor opens a project only when none is open.
        if (!g_driver.host->GetProject().open) g_driver.host->OpenProject(x.project);
        break;
    case Kind::Cursor: g_driver.host->SetCursor(x.a); break;
    case Kind::Selection:
        if (x.c) g_driver.host->SetSelection(x.a, x.b);
        else g_driver.host->ClearSelection();
        break;
    case Kind::Editing: g_driver.host->UpdateProject([&](Project& p) { p.editingValue = x.a; }); break;
    case Kind::FrameCount: g_driver.host->UpdateProject([&](Project& p) { p.frameCount = x.a; }); break;
    case Kind::RenderCost: g_driver.host->UpdateProject([&](Project& p) { p.renderCostMs = x.a; }); break;
    case Kind::Exit: SendExitChecked(); break;
    case Kind::InitAgain:
        if (g_previewCache) {
            const Bases before = CurrentBases();
            SendInitChecked();
            CheckGivenBack(before, "a second init");
        }
        break;
    case Kind::Vanish:
        // A running load notices at its next frame; until it has, no project
        // is opened in its place (no host swaps a project under its own renderer).
        g_driver.host->UpdateProject([](Project& p) { p.open = false; });
        CHECK(g_driver.host->PumpUntil([] { return !g_previewCache || !g_previewCache->loading.load(); },
                                standin::kDefaultWaitMs, "the load to notice"));
        break;
    case Kind::Init:
        if (!g_previewCache) SendInitChecked();
        break;
    case Kind::ExitInit:
        if (g_previewCache) SendExitChecked();
        SendInitChecked();
        break;
    case Kind::PostBurst:
        for (const Action& y : x.inner) PostToDriver(y);
        g_driver.host->Pump();
        break;
    case Kind::Pump: g_driver.host->PumpFor(static_cast<unsigned>(x.a)); break;
    case Kind::Quit:
        if (!g_model.quitPending) {
            g_model.quitPending = true;
            g_model.playsSinceQuit = 0;
            g_model.turnsSinceQuit = 0;
            g_model.quitAt = ClockNow();
        }
        ++g_model.quitsPosted;
        if (g_previewPlayer && g_previewPlayer->playing) ++g_figures.quitsDuringPlay;
        g_model.quitCode = x.a;
        PostQuitMessage(x.a);
        break;
    case Kind::SafetyStop:
        if (g_settings.playLoop) RunCommand(CMD_LOOP, Via::Menu);
        RunCommand(CMD_STOP, Via::Menu);
        break;
    }
    if (g_driver.depth == 1 && g_model.quitPending) {
        // Every playback ended at the quit and put it back: the host's loop gets it, with its code.
        wine_test::Note note("the host's loop takes the quit");
        g_driver.host->Pump();
        TakenQuit();
        CHECK(!g_model.quitPending);
    }
    CheckInvariants();
    if (g_driver.depth == 1) {
        // Between two top-level actions nothing plays, and no dialog is left open.
        if (g_previewPlayer) CHECK(!g_previewPlayer->playing);
        CHECK_EQ(OpenDialogs(), 0);
    }
    --g_driver.depth;
}

LRESULT CALLBACK DriverProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) {
        auto it = g_driver.posted.find(static_cast<int>(wParam));
        if (it != g_driver.posted.end()) {
            const Action x = it->second;
            g_driver.posted.erase(it);
            Execute(x);
        }
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

HWND CreateDriver() { return wine_test::MessageOnlyWindow(DriverProc, "TavelinStormDriver"); }

// Each turn of any playback: post what is due; past the safety turn, end it.
void OnTurn(const PlaybackTurn& turn) {
    ++g_driver.turns;
    ++g_figures.allTurns;
    TakenQuit();  // by a pump of the host's inside this playback
    // A host that handles messages in its services may run the quit in the
    // middle of a turn's drawing, of this playback's or of one it is nested
    // in: only turns begun after it count.
    const bool begunAfter = !g_pumpingHost || static_cast<int32_t>(turn.began - g_model.quitAt) > 0;
    if (g_model.quitPending && !turn.late && begunAfter) ++g_model.turnsSinceQuit;
    while (!g_driver.duringPlay.empty() && g_driver.duringPlay.front().turn <= g_driver.turns) {
        PostToDriver(g_driver.duringPlay.front());
        g_driver.duringPlay.erase(g_driver.duringPlay.begin());
    }
    if (g_driver.turns >= kSafetyTurns && g_driver.turns % 20 == 0) {
        Action stop;
        stop.kind = Kind::SafetyStop;
        PostToDriver(stop);
    }
    // A hand that held the bar for a while lets go, so that the playback it
    // holds goes on (and the safety stop above still ends it).
    if (turn.held && ++g_driver.heldTurns % 8 == 0) {
        Action release;
        release.kind = Kind::Mouse;
        release.a = 2;
        release.b = 2;
        PostToDriver(release);
    }
}

double NowMs() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

const char* KindName(Kind kind) {
    static const char* const names[] = {"command",    "button",     "key",          "mouse",      "wheel",
                                        "resize",     "repaint",
                                        "settings",   "information", "play",        "load",       "stop",
                                        "release",    "close",      "open",         "replace",    "cursor",
                                        "selection",  "editing",    "frame count",  "render cost", "exit",
                                        "init",       "init again", "vanish",       "exit+init",   "post burst",
                                        "pump",       "quit",       "safety stop"};
    static_assert(sizeof names / sizeof *names == static_cast<size_t>(Kind::SafetyStop) + 1, "a name for each kind");
    return names[static_cast<int>(kind)];
}

BOOL CALLBACK CountWindow(HWND, LPARAM count) {
    ++*reinterpret_cast<int*>(count);
    return TRUE;
}

int CountChildren(HWND parent) {
    int n = 0;
    EnumChildWindows(parent, CountWindow, reinterpret_cast<LPARAM>(&n));
    return n;
}

}  // namespace

WINE_TEST(Storm) {
    std::printf("  storm seed %u, %d actions%s\n", g_seed, g_actionCount,
                g_pumpingHost ? ", a host that handles a queued message in every service, pictures in a section" : "");
    std::fflush(stdout);
    Rng rng{g_seed};
    Rng projectRng{g_seed ^ 0x5EEDu};
    g_waitRng = Rng{g_seed ^ 0x5A17u};
    StandinHost host(RandomProject(projectRng));
    g_driver.host = &host;
    host.Attach(GetFilterTableRecord());
    if (g_pumpingHost) host.PumpInServices(1);
    g_driver.doubleClicks = projectRng.Chance(50);
    if (g_driver.doubleClicks) host.SetClassStyle(CS_DBLCLKS);
    // A load that the memory setting leaves without a picture says so, at any depth.
    host.AnswerEvery(LimitHoldsNoFrameMark(), IDOK);
    REQUIRE(host.CreatePluginWindow());
    g_driver.window = CreateDriver();
    REQUIRE(g_driver.window != nullptr);
    // Per action, and below the harness's own guard, so that a hang names the seed and the step.
    unsigned seconds = 110 * standin::GuardScale();
    if (const char* env = std::getenv("WINE_TEST_WATCHDOG_SECONDS")) {
        const long value = std::strtol(env, nullptr, 10);
        if (value > 20) seconds = static_cast<unsigned>(value - 10);
    }
    standin::Watchdog watchdog(seconds, "storm seed " + std::to_string(g_seed));
    g_driver.watchdog = &watchdog;
    g_playbackObserver = OnTurn;
    g_driver.harnessFilter = SetUnhandledExceptionFilter(OnFault);
    // Larger limits (4096 MB among the settings) fall back to what can be had.
    const storm::BlockCap cap(48u << 20);
    if (g_pumpingHost) RefuseBlocksAbove(512u << 10);  // until the cap's end

    // The run starts before init, over settings a user left in the store: a
    // close or an exit before init must not overwrite them.
    Rng settingsRng{g_seed ^ 0x5E77u};
    const int stored[] = {settingsRng.Range(0, 7), settingsRng.Range(0, 2), settingsRng.Range(0, 2),
                          settingsRng.Range(0, 1), settingsRng.Pick({100, 50, 25, 30}), settingsRng.Pick({2, 4, 6}),
                          settingsRng.Range(0, 2), 0};  // the store's checks here are the raw store's
    static_assert(sizeof stored / sizeof *stored == std::size(kKeys), "a stored value for each key");
    for (int i = 0; i < kKeyCount; ++i) {
        host.SetSetting(kKeys[i], stored[i]);
        g_model.store[kKeys[i]] = stored[i];
    }

    const double start = NowMs();
    int failedBefore = 0;
    for (g_driver.step = 1; g_driver.step <= g_actionCount; ++g_driver.step) {
        const Project project = host.GetProject();
        g_view = View{project.open, project.editingValue, project.frameCount, g_previewCache != nullptr};
        const Action x = Draw(rng, 0);
        const double t0 = NowMs();
        Execute(x);
        auto& timing = g_figures.timing[KindName(x.kind)];
        ++timing.first;
        timing.second += NowMs() - t0;
        const int failed = wine_test::Current().failedChecks;
        if (failed != failedBefore) {
            PrintTrail();
            break;
        }
        failedBefore = failed;
    }
    const double stormMs = NowMs() - start;

    // The end: let any load finish, exit, and look at what is left.
    ++g_driver.depth;
    {
        wine_test::Note note(Where() + ": the end");
        host.UpdateProject([](Project& p) { p.renderCostMs = 0; });
        CHECK(host.PumpUntil([] { return !g_previewCache || (!g_previewCache->loading && !g_previewCache->loaderThread); },
                             standin::kDefaultWaitMs, "the last load to end"));
        // Init again if the plug-in has exited (which reads the store back), so that the last exit saves.
        if (!g_previewCache) SendInitChecked();
        SendExitChecked();
        // A new init reads back exactly what was saved, and saves it unchanged.
        SendInitChecked();
        CheckInvariants();
        SendExitChecked();
        host.Pump();
        CheckInvariants();
    }
    --g_driver.depth;
    g_playbackObserver = nullptr;
    SetUnhandledExceptionFilter(g_driver.harnessFilter);
    g_driver.watchdog = nullptr;

    std::printf("  %d actions in %.1f s, %d play-loop turns, %d child windows at the end%s\n", g_driver.step - 1,
                stormMs / 1000.0, g_figures.allTurns, CountChildren(host.Window()),
                g_driver.doubleClicks ? "; the class has CS_DBLCLKS" : "");
    std::printf("  %d plays ran (%d with Sleep(1) polling, the others on the timer), %d loads started with frames "
                "to load (%d with the pictures in a section), %d whole runs checked slot by slot\n",
                g_figures.playsThatRan, g_figures.polledPlays, g_figures.loadsWithFrames, g_figures.sectionLoads,
                g_figures.verifiedRuns);
    std::printf("  %d quits posted, %d during a playback; %d actions before init or after exit; %d loads told "
                "that the memory setting holds no picture\n",
                g_model.quitsPosted, g_figures.quitsDuringPlay, g_figures.uninitialized, g_figures.limitMessages);
    std::printf("  play commands found:");
    for (const auto& [state, count] : g_figures.playState) std::printf(" %s %d;", state.c_str(), count);
    std::printf("\n");
    std::printf("  %-22s %7s %10s %9s\n", "action", "count", "total ms", "mean ms");
    for (const auto& [name, t] : g_figures.timing)
        std::printf("  %-22s %7d %10.1f %9.2f\n", name.c_str(), t.first, t.second, t.second / t.first);
    std::fflush(stdout);
    DestroyWindow(g_driver.window);
    g_driver.window = nullptr;
    g_driver.host = nullptr;
}

int main(int argc, char** argv) {
    wine_test::UnmanagedWindows();
    if (const char* env = std::getenv("TAVELIN_STORM_SEED")) g_seed = static_cast<uint32_t>(std::strtoul(env, nullptr, 0));
    if (const char* env = std::getenv("TAVELIN_STORM_ACTIONS")) g_actionCount = std::atoi(env);
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            const std::string prefix = std::string(name) + "=";
            if (arg.compare(0, prefix.size(), prefix) == 0) return argv[i] + prefix.size();
            if (arg == name && i + 1 < argc) return argv[++i];
            return nullptr;
        };
        if (const char* v = value("--seed")) g_seed = static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
        else if (const char* v2 = value("--actions")) g_actionCount = std::atoi(v2);
        else if (arg == "--pumping-host") g_pumpingHost = true;
        else rest.push_back(argv[i]);
    }
    // The system's own sound device, whatever it is here: the storm is about surviving.
    char systemSound[] = "--system-sound";
    rest.push_back(systemSound);
    return wine_test::RunAll(static_cast<int>(rest.size()), rest.data());
}

