// The plug-in at work in the stand-in host: commands, keys, menu marks,
// settings, the dialog, the information box, view sizes, selections, the
// title once the stores are emptied, and release, file close and exit while a
// load or a playback runs.
#include "cache/loader.h"
#include "cache/page_memory_guarded.h"
#include "cache/preview_cache.h"
#include "host/standin_host.h"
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
#include "tests/wine/wait_paths.h"
#include "tests/wine/wine_test.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>

using standin::Project;
using standin::StandinHost;
using storm::LoadFinished;
using storm::LoadRun;

namespace {

// A short project that loads in a moment: 80 x 60 at quality 100 is cached at
// 84 x 64, so the default 4 MiB hold 260 pictures.
Project SmallProject() {
    Project p;
    p.frameCount = 40;
    p.width = 80;
    p.height = 60;
    return p;
}

// A longer one, for loads that the host holds while a test acts.
Project LongProject() {
    Project p = SmallProject();
    p.frameCount = 200;
    return p;
}

// Starts a load that the host then holds before `frame`: it is still running,
// with exactly the frames before it counted, until the plug-in ends it.
bool LoadHeldAt(StandinHost& host, int frame) {
    PreviewCache* const cache = g_previewCache;
    host.HoldPicturesFrom(frame, [cache] { return !cache->loading.load(); });
    host.SendCommand(CMD_LOAD);
    return host.PumpUntilHeld() && g_previewCache->loading;
}

bool Checked(HMENU menu, int id) { return (GetMenuState(menu, id, MF_BYCOMMAND) & MF_CHECKED) != 0; }

// The marked item of a radio group, or 0 when none is.
int RadioMark(HMENU menu, int first, int last) {
    int marked = 0;
    for (int id = first; id <= last; ++id)
        if (Checked(menu, id)) marked = marked ? -1 : id;
    return marked;
}

}  // namespace

WINE_TEST(EveryMessageReturnsZeroAndNothingHappensBeforeInit) {
    StandinHost host(SmallProject());
    host.Attach(GetFilterTableRecord());
    REQUIRE(host.CreatePluginWindow());
    // Before init: no cache, no player; commands, keys, paint and the loader's
    // messages do nothing.
    for (int id : {CMD_PLAY, CMD_STOP, CMD_LOAD, CMD_RELEASE, CMD_LOOP, CMD_QUALITY_HALF, CMD_MODE_VIDEO, CMD_VIEW_320})
        host.SendCommand(id);
    host.SendKey(VK_RIGHT);
    host.Send(WM_LOAD_PROGRESS, 3, 0);
    host.Send(WM_LOAD_DONE, 0, 0);
    host.SendWindowChanged();
    host.Pump();
    CHECK(g_previewCache == nullptr);
    CHECK(g_previewPlayer == nullptr);
    host.SendInit();
    CHECK(LoadRun(host));
    host.SendCommand(CMD_PLAY);
    host.SendExit();
    host.Send(WM_LOAD_DONE, 0, 0);  // after exit too
    host.Pump();
    CHECK_EQ(host.NonZeroHookResults(), 0);
}

using setting_keys::kAll;

WINE_TEST(AHostThatClosesOrExitsBeforeInitKeepsTheStoredSettings) {
    StandinHost host(SmallProject());
    host.Attach(GetFilterTableRecord());
    const int stored[] = {3, 1, 1, 1, 50, 64, 1, 1};
    static_assert(sizeof stored / sizeof *stored == std::size(kAll), "a stored value for each key");
    constexpr size_t kKeys = std::size(kAll);
    for (size_t i = 0; i < kKeys; ++i) host.SetSetting(kAll[i], stored[i]);
    REQUIRE(host.CreatePluginWindow());
    host.SendFileClose();
    host.SendExit();
    host.SendFileClose();
    CHECK(host.SettingSaves().empty());
    for (size_t i = 0; i < kKeys; ++i) {
        wine_test::Note note(kAll[i]);
        CHECK_EQ(host.Setting(kAll[i]).value_or(-1), stored[i]);
    }
    host.SendInit();  // reads them back as the user left them
    CHECK_EQ(g_settings.viewSize, 3);
    CHECK_EQ(g_settings.quality, 50);
    CHECK_EQ(g_settings.useMemory, 64);
    CHECK(g_settings.compactFrames);
    host.SendExit();
    CHECK_EQ(host.SettingSaves().size(), kKeys);
    // After exit nothing is saved again: a second exit, a close.
    host.SendExit();
    host.SendFileClose();
    CHECK_EQ(host.SettingSaves().size(), kKeys);
    for (size_t i = 0; i < kKeys; ++i) CHECK_EQ(host.Setting(kAll[i]).value_or(-1), stored[i]);
}

WINE_TEST(AHostThatSendsCommandsBeforeInitOrAfterExitSeesNothingHappen) {
    StandinHost host(SmallProject());
    host.Attach(GetFilterTableRecord());
    REQUIRE(host.CreatePluginWindow());
    for (int pass = 0; pass < 2; ++pass) {
        wine_test::Note note(pass == 0 ? "before init" : "after exit");
        if (pass == 1) {
            host.SendInit();
            host.SendExit();
        }
        const PreviewSettings before = g_settings;
        const SIZE size = host.ClientSize();
        for (int id = CMD_VIEW_FIRST; id <= CMD_VIEW_LAST; ++id) host.SendCommand(id);
        for (int id : {CMD_SETTINGS, CMD_INFORMATION, CMD_PLAY_SELECTION, CMD_LOOP, CMD_MODE_VIDEO, CMD_QUALITY_HALF, CMD_PLAY, CMD_STOP,
                       CMD_LOAD, CMD_RELEASE, BTN_PLAY, BTN_STOP, BTN_READ, CMD_BOUNCE, CMD_MARK_IN, CMD_MARK_OUT,
                       CMD_MARKS_CLEAR, CMD_COPY_FRAME, CMD_SHUTTLE_BACK, CMD_SHUTTLE_PAUSE, CMD_SHUTTLE_FORWARD,
                       CMD_SHUTTLE_BACK_HALF, CMD_SHUTTLE_FORWARD_HALF})
            host.SendCommand(id);
        host.Pump();
        CHECK_EQ(host.ClientSize().cx, size.cx);
        CHECK_EQ(host.ClientSize().cy, size.cy);
        CHECK(host.Dialogs().empty());
        CHECK_EQ(g_settings.viewSize, before.viewSize);
        CHECK_EQ(g_settings.playMode, before.playMode);
        CHECK_EQ(g_settings.playSelect, before.playSelect);
        CHECK_EQ(g_settings.playLoop, before.playLoop);
        CHECK_EQ(g_settings.playBounce, before.playBounce);
        CHECK_EQ(g_settings.quality, before.quality);
        CHECK_EQ(g_settings.useMemory, before.useMemory);
        CHECK(g_previewCache == nullptr);
    }
}

// The play loop's turns around a quit that a host posts during playback.
struct QuitWatch {
    int postAtTurn = 0;
    int playAtTurn = 0;  // a second playback, inside the first one's wait
    int turns = 0;
    int drawnAfterQuit = 0;
    int lastDrawn = -1;
};
QuitWatch g_quitWatch;

void PostQuitAtItsTurn(const PlaybackTurn& turn) {
    QuitWatch& w = g_quitWatch;
    ++w.turns;
    if (turn.drew) {
        if (w.turns > w.postAtTurn) ++w.drawnAfterQuit;
        else w.lastDrawn = turn.frame;
    }
    if (w.turns == w.playAtTurn) PostMessageA(static_cast<HWND>(g_previewPlayer->window), WM_COMMAND, CMD_PLAY, 0);
    if (w.turns == w.postAtTurn) PostQuitMessage(42);
}

WINE_TEST_ON_EACH_WAIT(AHostThatPostsQuitDuringPlaybackGetsItBackAndPlaybackEnds) {
    struct Case {
        const char* what;
        bool loop;
        int playAtTurn;
    } cases[] = {{"one pass", false, 0}, {"looping", true, 0}, {"inside a second playback", true, 2}};
    for (const Case& c : cases) {
        wine_test::Note note(c.what);
        StandinHost host(SmallProject());
        host.Attach(GetFilterTableRecord());
        REQUIRE(host.Start());
        REQUIRE(LoadRun(host));
        if (c.loop) host.SendCommand(CMD_LOOP);
        g_quitWatch = QuitWatch{5, c.playAtTurn};
        g_playbackObserver = PostQuitAtItsTurn;
        host.SendCommand(CMD_PLAY);  // without the quit taken, a looping one never returns
        g_playbackObserver = nullptr;
        CHECK_EQ(g_quitWatch.turns, 5);
        CHECK_EQ(g_quitWatch.drawnAfterQuit, 0);
        CHECK(!g_previewPlayer->playing);
        // Not even the run's first frame is shown again: the frame on screen is the last one drawn.
        CHECK_EQ(g_previewPlayer->currentFrame, g_quitWatch.lastDrawn);
        MSG quit{};
        CHECK(PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
        CHECK_EQ(quit.message, static_cast<UINT>(WM_QUIT));
        CHECK_EQ(quit.wParam, static_cast<WPARAM>(42));
        if (c.loop) host.SendCommand(CMD_LOOP);
        host.SendCommand(CMD_PLAY);  // the window still plays
        CHECK_EQ(g_previewPlayer->currentFrame, g_previewCache->firstFrame);
    }
}

WINE_TEST(AReleaseOrCloseDuringALoadStaysEmptyWhenTheLoadersCompletionArrivesLate) {
    for (int way = 0; way < 2; ++way) {
        wine_test::Note note(way == 0 ? "release" : "file close");
        StandinHost host(LongProject());
        host.Attach(GetFilterTableRecord());
        REQUIRE(host.Start());
        host.SendCommand(CMD_LOOP);  // a play that wrongly ran would never end
        REQUIRE(LoadHeldAt(host, 2));
        const int doneBefore = host.MessageCount(WM_LOAD_DONE);
        CHECK_EQ(doneBefore, 0);
        if (way == 0) {
            host.SendCommand(CMD_RELEASE);
        } else {
            host.CloseProject();
            host.OpenProject(LongProject());
        }
        CHECK(host.PumpUntilMessage(WM_LOAD_DONE, doneBefore + 1));  // the late completion
        CHECK_EQ(g_previewCache->loadedCount.load(), 0u);
        CHECK(!g_previewCache->playable);
        g_quitWatch = QuitWatch{};
        g_playbackObserver = PostQuitAtItsTurn;
        g_quitWatch.postAtTurn = 1;  // a safety net only: a refused play has no turn
        host.SendCommand(CMD_PLAY);
        g_playbackObserver = nullptr;
        host.Pump();
        CHECK_EQ(g_quitWatch.turns, 0);
        const int current = g_previewPlayer->currentFrame;
        host.SendKey(VK_RIGHT);
        host.SendKey(VK_LEFT);
        CHECK_EQ(g_previewPlayer->currentFrame, current);
        host.OpenGate();
        CHECK(LoadRun(host));  // the next load brings a run again
        CHECK(g_previewCache->playable);
    }
}

WINE_TEST(ALoadThatBringsNoFrameLeavesNothingToPlay) {
    StandinHost host(SmallProject());
    host.Attach(GetFilterTableRecord());
    REQUIRE(host.Start());
    REQUIRE(LoadRun(host));
    CHECK(g_previewCache->playable);
    host.SendCommand(CMD_LOOP);         // a play that wrongly ran would never end
    host.SetCursor(SmallProject().frameCount);  // past the last frame: a run of nothing
    REQUIRE(LoadRun(host));
    CHECK_EQ(g_previewCache->loadedCount.load(), 0u);
    CHECK(!g_previewCache->playable);
    g_quitWatch = QuitWatch{1};  // a safety net only: a refused play has no turn
    g_playbackObserver = PostQuitAtItsTurn;
    host.SendCommand(CMD_PLAY);
    g_playbackObserver = nullptr;
    host.Pump();
    CHECK_EQ(g_quitWatch.turns, 0);
}

WINE_TEST(AHostThatPassesACopyOfTheRecordStillSeesTheName) {
    FilterTable copy = *GetFilterTableRecord();
    copy.name = "";
    StandinHost host(SmallProject());
    host.Attach(&copy);
    REQUIRE(host.Start());
    CHECK(LoadRun(host));
    CHECK_EQ(host.Title().rfind("Tavelin [", 0), size_t{0});
    std::string caption;
    host.OnDialog([&](standin::Dialog& d) {
        caption = d.Title();
        d.Press(IDOK);
    });
    host.SendCommand(CMD_INFORMATION);
    CHECK_EQ(caption, std::string("Tavelin"));
}

WINE_TEST(ATitleWithoutFramesIsTheNameAloneEvenDuringALoad) {
    StandinHost host(SmallProject());
    host.Attach(GetFilterTableRecord());
    REQUIRE(host.Start());
    REQUIRE(LoadRun(host));
    host.UpdateProject([](Project& p) { p.frameCount = 0; });  // an edit emptied the project
    g_previewCache->loading = true;  // as after a loader that could not start: flagged, no thread
    host.Send(WM_LOAD_PROGRESS, static_cast<WPARAM>(g_previewCache->firstFrame + 1), 1);
    CHECK_EQ(host.Title(), std::string("Tavelin"));
    host.SendCommand(CMD_STOP);
    CHECK(!g_previewCache->loading);
}

// Release and file close empty the stores: the title names no frame any more,
// not even after a repaint, until a load brings frames again.
WINE_TEST(ReleaseAndFileCloseLeaveTheNameAloneInTheTitle) {
    for (int way = 0; way < 2; ++way) {
        wine_test::Note note(way == 0 ? "release" : "file close");
        StandinHost host(SmallProject());
        host.Attach(GetFilterTableRecord());
        REQUIRE(host.Start());
        REQUIRE(LoadRun(host));
        host.SendKey(VK_RIGHT);
        CHECK_EQ(host.Title(), std::string("Tavelin [00:00:00.03] [2/40]"));
        if (way == 0) {
            host.SendCommand(CMD_RELEASE);
        } else {
            host.CloseProject();
            host.OpenProject(SmallProject());
        }
        CHECK_EQ(host.Title(), std::string("Tavelin"));
        RedrawWindow(host.Window(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        host.Pump();
        CHECK_EQ(host.Title(), std::string("Tavelin"));
        const int done = host.MessageCount(WM_LOAD_DONE);
        host.SendCommand(CMD_LOAD);
        CHECK(host.PumpUntilMessage(WM_LOAD_DONE, done + 1));
        CHECK_EQ(host.Title().rfind("Tavelin [", 0), size_t{0});
    }
}

WINE_TEST(MenuMarksFollowTheSettingsAndTheCommands) {
    {
        StandinHost host(SmallProject());
        host.Attach(GetFilterTableRecord());
        REQUIRE(host.Start());
        HMENU menu = GetMenu(host.Window());
        REQUIRE(menu != nullptr);
        CHECK_EQ(RadioMark(menu, CMD_VIEW_FIRST, CMD_VIEW_LAST), CMD_VIEW_WINDOW);
        CHECK_EQ(RadioMark(menu, CMD_MODE_FIRST, CMD_MODE_LAST), CMD_MODE_VIDEO_AUDIO);
        CHECK_EQ(RadioMark(menu, CMD_QUALITY_FIRST, CMD_QUALITY_LAST), CMD_QUALITY_FULL);
        CHECK(!Checked(menu, CMD_PLAY_SELECTION));
        CHECK(!Checked(menu, CMD_LOOP));
        CHECK(!Checked(menu, CMD_COMPACT_FRAMES));

        CHECK(!Checked(menu, CMD_BOUNCE));
        // Repeat's three states: "repeat" checked repeats from the start,
        // "back and forth" with it goes back and forth.
        struct RepeatStep {
            int command;
            bool loop, bounce;
        };
        const RepeatStep steps[] = {
            {CMD_LOOP, true, false},  {CMD_LOOP, false, false},  {CMD_BOUNCE, true, true},
            {CMD_BOUNCE, true, false}, {CMD_BOUNCE, true, true}, {CMD_LOOP, false, false},
            {CMD_LOOP, true, false},  {CMD_LOOP, false, false},
        };
        for (const RepeatStep& step : steps) {
            wine_test::Note note("after " + std::to_string(step.command) + ", repeat " +
                                 (step.loop ? "on" : "off") + (step.bounce ? ", back and forth" : ""));
            host.SendCommand(step.command);
            CHECK_EQ(Checked(menu, CMD_LOOP), step.loop);
            CHECK_EQ(Checked(menu, CMD_BOUNCE), step.bounce);
            CHECK_EQ(g_settings.playLoop, step.loop);
            CHECK_EQ(g_settings.playBounce, step.bounce);
        }
        host.SendCommand(CMD_PLAY_SELECTION);
        CHECK(Checked(menu, CMD_PLAY_SELECTION));
        for (const bool on : {true, false, true}) {
            host.SendCommand(CMD_COMPACT_FRAMES);
            CHECK_EQ(Checked(menu, CMD_COMPACT_FRAMES), on);
            CHECK_EQ(g_settings.compactFrames, on);
        }
        host.SendCommand(CMD_MODE_AUDIO);
        CHECK_EQ(RadioMark(menu, CMD_MODE_FIRST, CMD_MODE_LAST), CMD_MODE_AUDIO);
        CHECK_EQ(g_settings.playMode, 2);
        host.SendCommand(CMD_QUALITY_QUARTER);
        CHECK_EQ(RadioMark(menu, CMD_QUALITY_FIRST, CMD_QUALITY_LAST), CMD_QUALITY_QUARTER);
        CHECK_EQ(g_settings.quality, 25);
        CHECK_EQ(g_previewCache->qualityScale, 0.25);
        host.SendCommand(CMD_VIEW_50);
        CHECK_EQ(RadioMark(menu, CMD_VIEW_FIRST, CMD_VIEW_LAST), CMD_VIEW_50);
        // Settings commands work with no project open; they reach the store only at close or exit.
        host.CloseProject();
        host.ClearSettingLog();
        host.SendCommand(CMD_QUALITY_HALF);
        CHECK_EQ(RadioMark(menu, CMD_QUALITY_FIRST, CMD_QUALITY_LAST), CMD_QUALITY_HALF);
        CHECK(host.SettingSaves().empty());
    }
    StandinHost host(SmallProject());
    host.Attach(GetFilterTableRecord());
    host.SetSetting(setting_keys::kPreviewQuality, 30);
    host.SetSetting(setting_keys::kViewSize, 3);
    host.SetSetting(setting_keys::kPlayMode, 1);
    host.SetSetting(setting_keys::kPlayLoop, 5);
    host.SetSetting(setting_keys::kCompactFrames, 1);
    REQUIRE(host.Start());
    HMENU menu = GetMenu(host.Window());
    CHECK(Checked(menu, CMD_COMPACT_FRAMES));
    CHECK_EQ(RadioMark(menu, CMD_QUALITY_FIRST, CMD_QUALITY_LAST), 0);
    CHECK_EQ(RadioMark(menu, CMD_VIEW_FIRST, CMD_VIEW_LAST), CMD_VIEW_200);
    CHECK_EQ(RadioMark(menu, CMD_MODE_FIRST, CMD_MODE_LAST), CMD_MODE_VIDEO);
    CHECK(Checked(menu, CMD_LOOP));
    CHECK(!Checked(menu, CMD_BOUNCE));  // stored before the back and forth existed: from the start
    // The back and forth stored with repeat marks both at init; without repeat, neither.
    for (const int loop : {1, 0}) {
        wine_test::Note note(loop ? "stored with repeat" : "stored without repeat");
        host.SendExit();
        host.SetSetting(setting_keys::kPlayLoop, loop);
        host.SetSetting(setting_keys::kPlayBounce, 1);
        host.SendInit();
        HMENU marks = GetMenu(host.Window());
        CHECK_EQ(Checked(marks, CMD_LOOP), loop == 1);
        CHECK_EQ(Checked(marks, CMD_BOUNCE), loop == 1);
        host.SendExit();
        CHECK_EQ(host.Setting(setting_keys::kPlayBounce).value_or(-1), 1);
        host.SendInit();
    }
}

WINE_TEST(SettingsAreSavedOnlyAtCloseAndExit) {
    StandinHost host(SmallProject());
    host.Attach(GetFilterTableRecord());
    host.SetSetting(setting_keys::kPlaySelect, 2);
    REQUIRE(host.Start());
    CHECK(host.SettingSaves().empty());
    CHECK_EQ(g_previewCache->memoryLimit, static_cast<uint32_t>(g_settings.useMemory) << 20);
    CHECK(LoadRun(host));
    host.SendCommand(CMD_PLAY);
    host.SendCommand(CMD_LOOP);
    CHECK(host.SettingSaves().empty());
    host.CloseProject();
    CHECK_EQ(host.SettingSaves().size(), std::size(kAll));
    CHECK_EQ(host.Setting(setting_keys::kPlaySelect).value_or(-1), 1);
    CHECK_EQ(host.Setting(setting_keys::kPlayLoop).value_or(-1), 1);
    host.ClearSettingLog();
    host.SendExit();
    CHECK_EQ(host.SettingSaves().size(), std::size(kAll));
}

WINE_TEST(TheGuardKeepsPlayStopLoadAndReleaseFromAClosedProject) {
    StandinHost host(SmallProject());
    host.Attach(GetFilterTableRecord());
    REQUIRE(host.Start());
    CHECK(LoadRun(host));
    host.UpdateProject([](Project& p) { p.editingValue = 2; });  // open, but not exactly 1
    const void* base = g_previewCache->video->block.base;
    for (int id : {CMD_RELEASE, CMD_LOAD, BTN_READ, CMD_PLAY, BTN_PLAY, CMD_STOP}) host.SendCommand(id);
    host.Pump();
    CHECK(g_previewCache->video->block.base == base);
    CHECK(!g_previewCache->loading);
    CHECK(g_previewCache->playable);
    host.SendCommand(CMD_LOOP);  // group A still works
    CHECK_EQ(g_settings.playLoop, 1);
}

WINE_TEST(ArrowKeysStepWithinTheRunOnly) {
    StandinHost host(LongProject());
    host.Attach(GetFilterTableRecord());
    host.SetCursor(5);
    REQUIRE(host.Start());
    host.SendKey(VK_RIGHT);  // before any load
    CHECK_EQ(g_previewPlayer->currentFrame, 0);

    REQUIRE(LoadHeldAt(host, 5 + 3));
    const int during = g_previewPlayer->currentFrame;
    host.SendKey(VK_RIGHT);  // during a load
    host.SendKey(VK_LEFT);
    CHECK_EQ(g_previewPlayer->currentFrame, during);
    host.SendCommand(CMD_STOP);  // stops the load
    CHECK(!g_previewCache->loading);
    CHECK(g_previewCache->playable);
    host.PumpUntilMessage(WM_LOAD_DONE);
    const int first = g_previewCache->firstFrame;
    const int last = first + static_cast<int>(g_previewCache->loadedCount) - 1;
    CHECK_EQ(first, 5);
    CHECK_EQ(g_previewPlayer->currentFrame, first);
    host.SendKey(VK_LEFT);  // at the first frame
    CHECK_EQ(g_previewPlayer->currentFrame, first);
    for (int i = 0; i < 1000; ++i) host.Send(WM_KEYDOWN, VK_RIGHT, 0x40000001);  // auto-repeat steps too
    CHECK_EQ(g_previewPlayer->currentFrame, last);
    host.SendKey(VK_LEFT);
    CHECK_EQ(g_previewPlayer->currentFrame, last - 1);
    host.SendKey(VK_UP);
    CHECK_EQ(g_previewPlayer->currentFrame, last - 1);
}

WINE_TEST(PlayDuringALoadStopsItThenPlaysWhatWasLoaded) {
    StandinHost host(LongProject());
    host.Attach(GetFilterTableRecord());
    REQUIRE(host.Start());
    REQUIRE(LoadHeldAt(host, 4));
    host.SendCommand(CMD_LOAD);  // a load during a load is ignored
    CHECK(g_previewCache->loading);
    host.ResetCounts();
    host.SendCommand(CMD_PLAY);  // returns when playback has ended
    CHECK(!g_previewCache->loading);
    CHECK(g_previewCache->loaderThread == nullptr);
    CHECK(g_previewCache->playable);
    CHECK(g_previewCache->loadedCount >= 4u);
    CHECK(g_previewCache->loadedCount < 200u);
    CHECK(!g_previewPlayer->playing);
    CHECK_EQ(g_previewPlayer->currentFrame, g_previewCache->firstFrame);
}

WINE_TEST_ON_EACH_WAIT(StopEndsAPlaybackFromInsideItsWait) {
    StandinHost host(SmallProject());
    host.Attach(GetFilterTableRecord());
    REQUIRE(host.Start());
    CHECK(LoadRun(host));
    host.SendCommand(CMD_LOOP);  // would play forever
    host.PostCommand(BTN_STOP);
    host.SendCommand(CMD_PLAY);
    CHECK(!g_previewPlayer->playing);
    CHECK_EQ(g_previewPlayer->currentFrame, g_previewCache->firstFrame);
    // Load stops a playback too, then starts.
    host.PostCommand(CMD_LOAD);
    host.SendCommand(CMD_PLAY);
    CHECK(host.PumpUntil(LoadFinished, standin::kDefaultWaitMs, "the load to end"));
}

WINE_TEST(TheSettingsDialog) {
    StandinHost host(SmallProject());
    host.Attach(GetFilterTableRecord());
    REQUIRE(host.Start());
    std::string shown;
    host.OnDialog([&](standin::Dialog& d) {
        shown = d.ItemText(IDC_MEMORY_EDIT);
        d.Press(IDCANCEL);
    });
    host.SendCommand(CMD_SETTINGS);
    CHECK_EQ(shown, std::string("4"));
    CHECK_EQ(g_settings.useMemory, 4);

    struct Case { const char* typed; int value; } cases[] = {{"", 0}, {"  12abc", 12}, {"64", 64}};
    for (const Case& c : cases) {
        wine_test::Note note(std::string("typed \"") + c.typed + "\"");
        host.OnDialog([&](standin::Dialog& d) {
            d.SetItemText(IDC_MEMORY_EDIT, c.typed);
            d.Press(IDOK);
        });
        host.SendCommand(CMD_SETTINGS);
        CHECK_EQ(g_settings.useMemory, c.value);
        // The dialog changes the setting; the next load takes its limit from it.
        CHECK_EQ(g_previewCache->memoryLimit, uint64_t{4} << 20);
    }
    // With no project open just the same, and the load after it uses the new limit.
    host.CloseProject();
    host.OnDialog([&](standin::Dialog& d) {
        d.SetItemText(IDC_MEMORY_EDIT, "8");
        d.Press(IDOK);
    });
    host.SendCommand(CMD_SETTINGS);
    CHECK_EQ(g_settings.useMemory, 8);
    CHECK_EQ(g_previewCache->memoryLimit, uint64_t{4} << 20);
    host.OpenProject(SmallProject());
    REQUIRE(LoadRun(host));
    CHECK_EQ(g_previewCache->memoryLimit, uint64_t{8} << 20);
    CHECK_EQ(host.UnexpectedDialogs(), 0);
}

// A load that the memory setting leaves without a single picture tells the
// user why, naming the setting and what one picture needs; the setting keeps
// what the user typed. A load short of frames for another reason (past the
// project's end), or one that caches frames, says nothing.
WINE_TEST(ALoadTheMemorySettingLeavesWithoutAPictureSaysWhy) {
    Project project = SmallProject();
    project.width = 1280;  // cached at 1284 x 724: 2.66 MiB a picture
    project.height = 720;
    project.frameCount = 4;
    struct Case {
        const char* what;
        int setting;
        int cursor;
        bool told;
    } cases[] = {
        {"a limit of 0", 0, 0, true},
        {"a negative limit", -5, 0, true},
        {"a limit below one picture", 2, 0, true},
        {"a limit of one picture", 3, 0, false},
        {"a limit of 0 and a cursor past the project's end", 0, 4, false},
    };
    for (const Case& c : cases) {
        wine_test::Note note(c.what);
        StandinHost host(project);
        host.Attach(GetFilterTableRecord());
        host.SetSetting(setting_keys::kUseMemory, c.setting);
        REQUIRE(host.Start());
        host.SetCursor(c.cursor);
        std::string text;
        if (c.told)
            host.OnDialog([&](standin::Dialog& d) {
                text = d.Text();
                d.Press(IDOK);
            });
        REQUIRE(LoadRun(host));
        CHECK_EQ(host.PendingDialogActions(), 0);
        CHECK_EQ(host.UnexpectedDialogs(), 0);
        CHECK_EQ(g_previewCache->loadedCount.load() > 0, c.setting >= 3 && c.cursor < 4);
        if (c.told) CHECK_EQ(text, LimitHoldsNoFrameText(c.setting, 3));
        CHECK_EQ(g_settings.useMemory, c.setting);
        host.SendExit();
        CHECK_EQ(host.Setting(setting_keys::kUseMemory).value_or(-12345), c.setting);
    }
}

WINE_TEST(TheInformationBox) {
    StandinHost host(SmallProject());
    host.Attach(GetFilterTableRecord());
    REQUIRE(host.Start());
    CHECK_EQ(ShowInformationBox(host), InformationText("0.00", "0.00", 0));
    const auto records = host.Dialogs();
    REQUIRE(!records.empty());
    CHECK_EQ(records.back().title, std::string("Tavelin"));

    CHECK(LoadRun(host));  // 4 MiB of pictures; 40 frames of 2 x 1470 samples
    const uint32_t audioSamples = g_previewCache->audio->block.size;
    char audio[32];
    snprintf(audio, sizeof audio, "%.2f", audioSamples * 2 / 1048576.0);
    CHECK_EQ(ShowInformationBox(host), InformationText("4.00", audio, 40));
    host.SendCommand(CMD_RELEASE);
    CHECK_EQ(ShowInformationBox(host), InformationText("0.00", "0.00", 40));

    g_previewCache->audio->Reserve(1000000);  // a block of 1000000 samples shows 1.91 MB
    CHECK_EQ(ShowInformationBox(host), InformationText("0.00", "1.91", 40));
}

// A run kept compressed: the video bytes its frames take of the limit, the
// sound, the frames held; after a release, the box of a raw run again.
WINE_TEST(TheInformationBoxOfACompactRun) {
    StandinHost host(SmallProject());
    host.Attach(GetFilterTableRecord());
    host.SetSetting(setting_keys::kCompactFrames, 1);
    REQUIRE(host.Start());
    CHECK(LoadRun(host));
    const PreviewCache& cache = *g_previewCache;
    REQUIRE(cache.video->compact);
    CHECK_EQ(cache.loadedCount.load(), 40u);
    char text[256];
    snprintf(text, sizeof text, "映像メモリ\t%.2f / 4.00 MB\n音声メモリ\t%.2f MB\nプレビュー\t40 フレーム（圧縮）",
             static_cast<double>(cache.video->BytesUsed(40)) / 1048576.0, cache.audio->block.size * 2 / 1048576.0);
    CHECK_EQ(ShowInformationBox(host), wine_test::Ansi(text));
    CHECK(cache.video->BytesUsed(40) < 40u * static_cast<uint64_t>(cache.video->frameSize));
    host.SendCommand(CMD_RELEASE);
    CHECK_EQ(ShowInformationBox(host), InformationText("0.00", "0.00", 40));
}

// The limit asked for is more than the system gives, in one block or in a
// section (its commit limit): the load takes the first halving that is
// granted and plays it.
WINE_TEST(ALimitLargerThanTheProcessCanGiveLoadsTheLongestRunThatFits) {
    Project project = SmallProject();
    project.frameCount = 300;
    project.videoRate = 60;
    StandinHost host(project);
    host.Attach(GetFilterTableRecord());
    host.SetSetting(setting_keys::kUseMemory, 1800);
    const storm::BlockCap cap(1u << 20);
    REQUIRE(host.Start());
    CHECK(LoadRun(host));
    const uint32_t block = (1800u << 20) / 2048;  // eleven halvings: 0.88 MB
    CHECK_EQ(g_previewCache->video->block.size, block);
    const uint32_t run = block / (84 * 64 * 3);
    CHECK_EQ(g_previewCache->frameCount, run);
    CHECK_EQ(g_previewCache->loadedCount.load(), run);
    CHECK(g_previewCache->playable);
    char audio[32];
    snprintf(audio, sizeof audio, "%.2f", g_previewCache->audio->block.size * 2 / 1048576.0);
    CHECK_EQ(ShowInformationBox(host), InformationText("0.88", audio, static_cast<int>(run)));
    g_quitWatch = QuitWatch{};
    g_playbackObserver = PostQuitAtItsTurn;  // counts the turns
    host.SendCommand(CMD_PLAY);
    g_playbackObserver = nullptr;
    CHECK_EQ(g_quitWatch.turns, static_cast<int>(run));
    CHECK_EQ(g_settings.useMemory, 1800);  // the setting stays what the user typed
    host.SendExit();
    CHECK_EQ(host.Setting(setting_keys::kUseMemory).value_or(-1), 1800);
}

// The same without a cap of the test's: what this process really gives, the
// whole limit, in one block or, where the address space has no room for it
// (a 32-bit process), in a section.
WINE_TEST(ALimitOf1800MbGivesTheRunOfTheBlockObtained) {
    Project project = SmallProject();
    project.width = 640;  // slots of 644 x 484 x 3 = 935088 bytes
    project.height = 480;
    project.frameCount = 5000;
    StandinHost host(project);
    host.Attach(GetFilterTableRecord());
    host.SetSetting(setting_keys::kUseMemory, 1800);
    REQUIRE(host.Start());
    host.SendCommand(CMD_LOAD);
    CHECK(host.PumpUntil([] { return g_previewCache->loadedCount >= 2; }, standin::kDefaultWaitMs, "2 frames"));
    host.SendCommand(CMD_STOP);  // the run's length is set; its frames need not all come
    const uint32_t block = g_previewCache->video->block.size;
    int halvings = 0;
    while (halvings < 12 && (1800u << 20) >> halvings != block) ++halvings;
    CHECK((1800u << 20) >> halvings == block);
    const uint32_t run = block / 935088;
    CHECK(run > 0);
    CHECK_EQ(g_previewCache->frameCount, run);
    CHECK(g_previewCache->playable);
    char video[32], audio[32];
    snprintf(video, sizeof video, "%.2f", block / 1048576.0);
    snprintf(audio, sizeof audio, "%.2f", g_previewCache->audio->block.size * 2 / 1048576.0);
    CHECK_EQ(ShowInformationBox(host), InformationText(video, audio, static_cast<int>(run)));
    std::printf("  1800 MB asked: a block of %s MB (%d halvings), a run of %u frames\n", video, halvings, run);
}

WINE_TEST(ViewSizesResizeTheWindow) {
    // Large enough that no size asked for falls below the system's smallest window.
    Project project = SmallProject();
    project.width = 560;
    project.height = 420;
    project.frameCount = 10;
    StandinHost host(project);
    host.Attach(GetFilterTableRecord());
    REQUIRE(host.Start());
    struct Case { int id; int beforeW, beforeH; int afterW, afterH; } cases[] = {
        // before a load the host's frame size counts (560 x 420); after it the cached one (564 x 424)
        {CMD_VIEW_25, 140, 105, 141, 106},   {CMD_VIEW_50, 280, 210, 282, 212},  {CMD_VIEW_100, 560, 420, 564, 424},
        {CMD_VIEW_200, 1120, 840, 1128, 848}, {CMD_VIEW_640, 640, 480, 640, 480}, {CMD_VIEW_320, 320, 240, 320, 240},
        {CMD_VIEW_160, 160, 120, 160, 120},
    };
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) CHECK(LoadRun(host));
        for (const Case& c : cases) {
            wine_test::Note note("command " + std::to_string(c.id) + (pass ? " after a load" : " before a load"));
            host.SendCommand(c.id);
            host.Pump();
            const SIZE size = host.ClientSize();
            CHECK_EQ(size.cx, pass ? c.afterW : c.beforeW);
            CHECK_EQ(size.cy, (pass ? c.afterH : c.beforeH) + 32);  // the video area and the band
        }
        // "WindowSize" leaves the window as it is.
        const SIZE before = host.ClientSize();
        host.SendCommand(CMD_VIEW_WINDOW);
        host.Pump();
        CHECK_EQ(host.ClientSize().cx, before.cx);
        CHECK_EQ(host.ClientSize().cy, before.cy);
        CHECK_EQ(g_settings.viewSize, 7);
    }
}

WINE_TEST(ASelectionSetsTheRunWhenPlayingFromIt) {
    StandinHost host(SmallProject());
    host.Attach(GetFilterTableRecord());
    REQUIRE(host.Start());
    host.SetCursor(7);
    host.SetSelection(12, 20);
    CHECK(LoadRun(host));  // the flag is off: from the cursor, to the project's end
    CHECK_EQ(g_previewCache->firstFrame, 7);
    CHECK_EQ(g_previewCache->frameCount, 33u);
    host.SendCommand(CMD_PLAY_SELECTION);
    CHECK(LoadRun(host));
    CHECK_EQ(g_previewCache->firstFrame, 12);
    CHECK_EQ(g_previewCache->frameCount, 8u);
    CHECK_EQ(g_previewCache->loadedCount, 8u);
    host.ClearSelection();
    CHECK(LoadRun(host));  // the flag is on but there is no selection
    CHECK_EQ(g_previewCache->firstFrame, 7);
    CHECK_EQ(g_previewCache->frameCount, 33u);
}

WINE_TEST(ReleaseCloseAndExitDuringALoadGiveTheMemoryBack) {
    for (int way = 0; way < 3; ++way) {
        wine_test::Note note(way == 0 ? "release" : way == 1 ? "file close" : "exit");
        StandinHost host(LongProject());
        host.Attach(GetFilterTableRecord());
        REQUIRE(host.Start());
        REQUIRE(LoadHeldAt(host, 2));
        void* video = g_previewCache->video->block.base;
        void* audio = g_previewCache->audio->block.base;
        if (way == 0) host.SendCommand(CMD_RELEASE);
        if (way == 1) host.CloseProject();
        if (way == 2) host.SendExit();
        CHECK(video != nullptr);
        CHECK(audio != nullptr);
        CHECK(storm::NoBlocksHeld());
        if (way < 2) {
            CHECK(!g_previewCache->loading);
            CHECK(g_previewCache->loaderThread == nullptr);
            CHECK(!g_previewCache->playable);
            CHECK_EQ(g_previewCache->video->capacity, 0u);
        } else {
            CHECK(g_previewCache == nullptr);
        }
        host.PumpFor(100);  // the loader's last messages arrive and do no harm
    }
}

WINE_TEST_ON_EACH_WAIT(ReleaseCloseAndExitDuringAPlaybackStopItFirst) {
    for (int way = 0; way < 3; ++way) {
        wine_test::Note note(way == 0 ? "release" : way == 1 ? "file close" : "exit");
        StandinHost host(SmallProject());
        host.Attach(GetFilterTableRecord());
        REQUIRE(host.Start());
        CHECK(LoadRun(host));
        host.SendCommand(CMD_LOOP);  // only the message below can end it
        void* audio = g_previewCache->audio->block.base;
        if (way == 0) host.PostCommand(CMD_RELEASE);
        if (way == 1) host.Post(HostMsgFileClose);
        if (way == 2) host.Post(HostMsgExit);
        host.SendCommand(CMD_PLAY);  // the posted message arrives inside a wait
        CHECK(audio != nullptr);
        CHECK(storm::NoBlocksHeld());
        if (way < 2) {
            CHECK(!g_previewPlayer->playing);
            CHECK(!g_previewCache->playable);
        } else {
            CHECK(g_previewPlayer == nullptr);
            CHECK(g_previewCache == nullptr);
        }
        host.Pump();
    }
}

WINE_TEST_ON_EACH_WAIT(ExitInsideANestedPlaybackAndAFreshInitAfterIt) {
    StandinHost host(SmallProject());
    host.Attach(GetFilterTableRecord());
    REQUIRE(host.Start());
    CHECK(LoadRun(host));
    host.SendCommand(CMD_LOOP);
    host.PostCommand(CMD_PLAY);  // a second playback inside the first one's wait
    host.Post(HostMsgExit);  // then exit inside the inner one
    host.SendCommand(CMD_PLAY);
    CHECK(g_previewPlayer == nullptr);
    host.SendInit();
    REQUIRE(g_previewCache != nullptr);
    CHECK(LoadRun(host));
    CHECK(g_previewCache->playable);
}

// The black pixels of a picture: where they lie and how many.
struct Glyph {
    int left = 0, top = 0, right = -1, bottom = -1;  // inclusive; empty when right < left
    int pixels = 0;
};

bool operator==(const Glyph& a, const Glyph& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom && a.pixels == b.pixels;
}

std::string ToString(const Glyph& g) {
    if (g.right < g.left) return "no black pixel";
    return std::to_string(g.pixels) + " black pixels in (" + std::to_string(g.left) + "," + std::to_string(g.top) +
           ")-(" + std::to_string(g.right) + "," + std::to_string(g.bottom) + ")";
}

template <typename IsBlack>
Glyph GlyphIn(int left, int top, int width, int height, IsBlack isBlack) {
    Glyph g;
    g.left = left + width;
    g.top = top + height;
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x) {
            if (!isBlack(x, y)) continue;
            ++g.pixels;
            g.left = std::min(g.left, x);
            g.top = std::min(g.top, y);
            g.right = std::max(g.right, x);
            g.bottom = std::max(g.bottom, y);
        }
    if (g.pixels == 0) g = Glyph{};
    return g;
}

// The glyph of the icon a button holds, drawn by the system on white at
// (left, top), the icon's own size.
Glyph IconGlyph(HWND button, int left, int top) {
    const auto icon = reinterpret_cast<HICON>(SendMessageA(button, BM_GETIMAGE, IMAGE_ICON, 0));
    if (!icon) return Glyph{};
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, kButtonSize, kButtonSize);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, kButtonSize, kButtonSize};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    DrawIconEx(dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
    Glyph g = GlyphIn(0, 0, kButtonSize, kButtonSize, [&](int x, int y) { return GetPixel(dc, x, y) == RGB(0, 0, 0); });
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    if (g.pixels) {
        g.left += left;
        g.right += left;
        g.top += top;
        g.bottom += top;
    }
    return g;
}

// A button's glyph as the screen shows it: the icon, whole and centred in
// the button (a 24 x 24 icon in a 24 x 24 button: at its top left corner).
// Each case also says where the button stands. Each icon has a colour
// bitmap: Wine's button control takes the size of what it draws from that
// bitmap into a record it does not clear first, so a one-bit icon, which
// has none, came out at whatever size that memory held (off centre, cut, or
// not at all) and changed with the paint that drew it.
WINE_TEST(TheButtonsStandInTheBandAndShowTheirIconsCentredAndWhole) {
    StandinHost host(SmallProject());
    host.Attach(GetFilterTableRecord());
    REQUIRE(host.Start());
    host.PumpFor(100);
    struct Step {
        const char* what;
        std::function<void()> act;
    } steps[] = {
        {"at the start", [] {}},
        {"after a press of each button", [&] {
             for (int id : {BTN_PLAY, BTN_STOP, BTN_READ}) host.ClickButton(id);
             host.PumpUntil(LoadFinished, standin::kDefaultWaitMs, "the load to end");
             host.Pump();
         }},
        {"after a press of play on a loaded run", [&] {
             host.ClickButton(BTN_PLAY);
             host.Pump();
         }},
        {"after a resize", [&] { host.ResizeClient(500, 300); }},
        {"after a view size", [&] {
             host.SendCommand(CMD_VIEW_640);
             host.Pump();
         }},
        {"after a shrink", [&] { host.ResizeClient(300, 200); }},
    };
    for (const Step& step : steps) {
        step.act();
        const SIZE client = host.ClientSize();
        const standin::Image image = host.CaptureClient();
        REQUIRE(!image.Empty());
        struct Case { int id; int left; } cases[] = {{BTN_READ, client.cx - 84}, {BTN_PLAY, client.cx - 56},
                                                     {BTN_STOP, client.cx - 28}};
        for (const Case& c : cases) {
            wine_test::Note note("button " + std::to_string(c.id) + " " + step.what);
            HWND button = GetDlgItem(host.Window(), c.id);
            REQUIRE(button != nullptr);
            RECT r;
            GetWindowRect(button, &r);
            MapWindowPoints(nullptr, host.Window(), reinterpret_cast<POINT*>(&r), 2);
            CHECK_EQ(r.left, c.left);
            CHECK_EQ(r.top, client.cy - 28);
            CHECK_EQ(r.right - r.left, 24);
            CHECK_EQ(r.bottom - r.top, 24);
            ICONINFO info{};
            CHECK(GetIconInfo(reinterpret_cast<HICON>(SendMessageA(button, BM_GETIMAGE, IMAGE_ICON, 0)), &info));
            CHECK(info.hbmColor != nullptr);
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
            const Glyph want = IconGlyph(button, r.left, r.top);
            CHECK(want.pixels > 0);
            const Glyph shown = GlyphIn(r.left, r.top, 24, 24, [&](int x, int y) {
                return image.At(x, y) == standin::Bgr{0, 0, 0};
            });
            CHECK_EQ(ToString(shown), ToString(want));
        }
    }
}

// The icons loaded at each init are given back at exit; the buttons, which
// go with the window, show none after it.
WINE_TEST(TheButtonsIconsAreGivenBackAtExit) {
    StandinHost host(SmallProject());
    host.Attach(GetFilterTableRecord());
    REQUIRE(host.Start());
    for (int round = 0; round < 3; ++round) {
        wine_test::Note note("round " + std::to_string(round + 1));
        HICON icons[3] = {};
        int i = 0;
        for (int id : {BTN_PLAY, BTN_STOP, BTN_READ}) {
            icons[i] = reinterpret_cast<HICON>(SendMessageA(GetDlgItem(host.Window(), id), BM_GETIMAGE, IMAGE_ICON, 0));
            ICONINFO info{};
            CHECK(GetIconInfo(icons[i], &info));
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
            ++i;
        }
        host.SendExit();
        for (int k = 0; k < 3; ++k) {
            ICONINFO info{};
            CHECK(!GetIconInfo(icons[k], &info));
        }
        for (int id : {BTN_PLAY, BTN_STOP, BTN_READ})
            CHECK(SendMessageA(GetDlgItem(host.Window(), id), BM_GETIMAGE, IMAGE_ICON, 0) == 0);
        host.SendInit();
    }
}

WINE_TEST(ASecondInitOnTheSameWindowKeepsOneSetOfButtons) {
    StandinHost host(SmallProject());
    host.Attach(GetFilterTableRecord());
    REQUIRE(host.Start());
    for (int i = 0; i < 3; ++i) {
        host.SendExit();
        host.SendInit();
    }
    host.SendInit();  // even without an exit between
    int children = 0;
    for (HWND child = GetWindow(host.Window(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) ++children;
    CHECK_EQ(children, 3);
    CHECK(GetMenu(host.Window()) != nullptr);
    CHECK(LoadRun(host));
}
