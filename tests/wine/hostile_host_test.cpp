// A hostile host: a table of answers the plug-in must survive with the sound
// behaviour. Each row changes the host's project, its stored settings, what
// happens during a load or a playback, or whether the host handles queued
// messages inside its services; every row then goes through the same script:
// load, every slot checked against the host's frames, play (one pass, then a
// looping one that a stop ends), step, move by hand (a drag on the bar, Home,
// End, the wheel), draw at every view size and in a
// window of no height, the marks, the shuttle and the clipboard, the
// information box and the settings dialog, release, exit; what the view shows
// is checked against the title on the way. Then a
// host that handles queued messages inside its services meets, at every one
// of its services in turn, the message that waits in the queue behind an
// action. Guard pages sit behind every block, every window onto a section and
// the temporary picture, so a write outside them ends the program.
#define WINE_TEST_NO_MAIN
#include "cache/loader.h"
#include "cache/page_memory_guarded.h"
#include "cache/preview_cache.h"
#include "host/standin_host.h"
#include "playback/playback_observer.h"
#include "playback/player.h"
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
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using standin::Project;
using standin::StandinHost;

namespace {

// 12 frames of 80 x 60 at 60 fps: a pass lasts 0.2 s. Cached at 84 x 64.
Project BaseProject() {
    Project p;
    p.frameCount = 12;
    p.width = 80;
    p.height = 60;
    p.videoRate = 60;
    p.videoScale = 1;
    p.channels = 2;
    p.samplesPerFrame = 735;
    return p;
}

enum class During {
    Nothing,
    EditingDropsInLoad,    // IsEditing answers 0 from frame 4's render on
    ProjectClosesInLoad,   // the project closes, without a message, at frame 4's render
    EditingDropsInPlay,    // IsEditing answers 0 from the playback's third turn on
};

struct Row {
    const char* name;
    std::function<void(Project&)> project;
    std::map<std::string, int> settings;  // stored before the plug-in starts
    During during;
    int loaded;  // frames the load must bring; -1: whatever the system gives
    int width;   // cached picture size; 0: not checked
    int height;
    size_t largestBlock = SIZE_MAX;  // the largest block the process can give
    standin::HookCalls calls{};      // how the host calls the hook (a 32-bit host's x87 precision and stack)
    int pump = 0;                    // queued messages each service handles first (PumpInServices)
    bool sections = false;           // a refused block takes a section of the paging file, of any size
};

void NoChange(Project&) {}

// --- The script ------------------------------------------------------------------------------

// The play loop's observer: counts the turns of the running playback and
// posts, at the turns set for it, the stop and the loop toggle.
int g_turns = 0;
int g_stopTurn = 0;
int g_loopOffTurn = 0;
bool g_dropInPlay = false;
StandinHost* g_host = nullptr;
// A key pressed at turn g_keyTurn: posted to a window of the test's own,
// which presses it when the playback's wait handles it.
int g_keyTurn = -1;
int g_key = 0;
HWND g_keyWindow = nullptr;

LRESULT CALLBACK KeyProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_APP) return DefWindowProcA(hwnd, message, wParam, lParam);
    if (g_host) storm::PressKey(*g_host, static_cast<int>(wParam));
    return 0;
}

void OnTurn(const PlaybackTurn&) {
    ++g_turns;
    if (g_dropInPlay && g_turns == 3) g_host->UpdateProject([](Project& p) { p.editingValue = 0; });
    if (g_turns == g_stopTurn) g_host->PostCommand(CMD_STOP);
    if (g_turns == g_loopOffTurn) g_host->PostCommand(CMD_LOOP);
    if (g_turns == g_keyTurn) PostMessageA(g_keyWindow, WM_APP, static_cast<WPARAM>(g_key), 0);
}


void CheckAll(StandinHost& host) {
    CHECK_EQ(host.NonZeroHookResults(), 0);
    CHECK_EQ(host.UnexpectedDialogs(), 0);
    CHECK(g_previewCache != nullptr);
    CHECK(g_previewPlayer != nullptr);
    if (g_previewCache) storm::CheckStores(*g_previewCache);
    if (g_previewPlayer) CHECK(!g_previewPlayer->playing);
    // One loader at a time, none left once joined, and the view shows the title's frame.
    CHECK_EQ(host.Counts().loadersAtOnce, 0);
    if (!g_previewCache || !g_previewCache->loaderThread) CHECK_EQ(host.LiveRenderers(), 0);
    CHECK_EQ(storm::ScreenMismatch(host), std::string());
}

// One pass with the loop off, which ends by itself. Then a looping playback
// that the stop ends. Where IsEditing drops to 0 during it, the guard keeps the
// stop from acting (it comes after the drop), and the loop toggle ends the pass.
void Play(StandinHost& host, bool dropInPlay) {
    const bool loopWas = g_settings.playLoop != 0;
    auto editing = [&] { return host.Services()->IsEditing(host.Edit()) == 1; };
    if (loopWas) host.SendCommand(CMD_LOOP);
    g_turns = 0;
    g_stopTurn = g_loopOffTurn = -1;
    g_dropInPlay = dropInPlay;
    const bool runs = editing() && g_previewCache->playable != 0;
    host.SendCommand(CMD_PLAY);
    CHECK(!g_previewPlayer->playing);
    CHECK_EQ(g_turns > 0, runs);

    if (dropInPlay) host.UpdateProject([](Project& p) { p.editingValue = 1; });
    host.SendCommand(CMD_LOOP);
    g_turns = 0;
    g_stopTurn = dropInPlay ? 4 : 1;
    g_loopOffTurn = dropInPlay ? 6 : 1000;  // far off: reached only if the stop failed
    host.SendCommand(CMD_PLAY);
    host.Pump();
    CHECK(!g_previewPlayer->playing);
    CHECK(g_turns < 1000);
    g_stopTurn = g_loopOffTurn = -1;
    g_dropInPlay = false;
    if ((g_settings.playLoop != 0) != loopWas) host.SendCommand(CMD_LOOP);
}

// Presses `key` (with `held`), pressing `later` at the playback's turn
// `turn` if one runs; a stop comes at turn 60, far past any pass here.
void Shuttled(StandinHost& host, int key, int held = 0, int later = 0, int turn = -1) {
    g_turns = 0;
    g_stopTurn = 60;
    g_key = later;
    g_keyTurn = later ? turn : -1;
    storm::PressKey(host, key, held);
    host.Pump();
    g_stopTurn = g_keyTurn = -1;
    CHECK(!g_previewPlayer->playing);
    CHECK(g_turns < 60);
}

// The marks round the run's second to fourth frames, then the shuttle through
// them from before them: L forward, J back at 2x, Shift+L paused by K, a
// bounce the stop ends; K with L and J stepping; Ctrl+C and the copy
// command; the marks cleared. Whatever the host answers, nothing plays
// after, the marks are the frames they were set at (in the run), the
// clipboard holds the frame's picture, and repeat is as it was.
void Shuttle(StandinHost& host) {
    const PreviewCache& cache = *g_previewCache;
    const int first = cache.firstFrame;
    // A frame of the run, which a mark may stand on and the arrows step to.
    const auto inRun = [&](int32_t frame) {
        const uint32_t slot = static_cast<uint32_t>(frame) - static_cast<uint32_t>(first);
        return slot < cache.loadedCount.load() && slot < cache.video->capacity;
    };
    const auto markedAt = [&](int32_t frame) { return inRun(frame) ? frame : kNoMark; };
    const bool loopWas = g_settings.playLoop != 0;
    if (loopWas) host.SendCommand(CMD_LOOP);
    host.SendKey(VK_HOME);
    host.SendKey(VK_RIGHT);
    const int32_t in = markedAt(g_previewPlayer->currentFrame);
    host.SendKey('I');
    host.SendKey(VK_RIGHT);
    host.SendKey(VK_RIGHT);
    const int32_t out = markedAt(g_previewPlayer->currentFrame);
    host.SendKey('O');
    CHECK_EQ(g_previewPlayer->inMark, in);
    CHECK_EQ(g_previewPlayer->outMark, out);
    host.SendKey(VK_HOME);
    Shuttled(host, 'L');
    Shuttled(host, 'J', 0, 'J', 1);
    Shuttled(host, 'L', storm::kShift, 'K', 1);
    host.SendCommand(CMD_BOUNCE);
    g_loopOffTurn = 5;  // where IsEditing is not 1 the stop is refused: this ends it
    Shuttled(host, 'L');
    g_loopOffTurn = -1;
    if (g_settings.playLoop) host.SendCommand(CMD_LOOP);
    CHECK(!g_settings.playBounce);
    // K with L and J: a step each way, as the arrows (within a playable run).
    int want = g_previewPlayer->currentFrame;
    for (const int key : {'L', 'J'}) {
        const int to = want + (key == 'L' ? 1 : -1);
        if (cache.playable && inRun(want) && inRun(to)) want = to;
        storm::PressKey(host, key, storm::kK);
        CHECK_EQ(g_previewPlayer->currentFrame, want);
    }
    CHECK_EQ(g_previewPlayer->inMark, in);
    CHECK_EQ(g_previewPlayer->outMark, out);
    // The frame shown to the clipboard, as CopiedFrameSize says, when it is a frame of the run.
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
    storm::PressKey(host, 'C', storm::kCtrl);
    host.SendCommand(CMD_COPY_FRAME);
    const bool shown = inRun(g_previewPlayer->currentFrame);
    const SIZE copied = storm::ClipboardPictureSize();
    const SIZE picture = storm::CopiedFrameSize(host, *g_previewPlayer, cache);
    CHECK_EQ(copied.cx, shown ? picture.cx : 0);
    CHECK_EQ(copied.cy, shown ? picture.cy : 0);
    host.SendKey(VK_DELETE);
    CHECK_EQ(g_previewPlayer->inMark, kNoMark);
    CHECK_EQ(g_previewPlayer->outMark, kNoMark);
    if (loopWas) host.SendCommand(CMD_LOOP);
}

void Step(StandinHost& host) {
    const PreviewCache& cache = *g_previewCache;
    const int first = cache.firstFrame;
    const int loaded = static_cast<int>(cache.loadedCount.load());
    const bool playable = cache.playable != 0;
    const int start = g_previewPlayer->currentFrame;
    for (int i = 0; i < loaded + 2; ++i) host.SendKey(VK_RIGHT);
    if (playable && loaded > 0) {
        CHECK_EQ(g_previewPlayer->currentFrame, first + loaded - 1);
        for (int i = 0; i < loaded + 2; ++i) host.Send(WM_KEYDOWN, VK_LEFT, 0x40000001);
        CHECK_EQ(g_previewPlayer->currentFrame, first);
    } else {
        CHECK_EQ(g_previewPlayer->currentFrame, start);
    }
}

// The hand on the run: a drag across the bar from past its left edge to past
// its right, then Home, End and the wheel. Whatever the host answered, the
// mouse is let go and the frame shown stays in the run.
void Hand(StandinHost& host) {
    const PreviewCache& cache = *g_previewCache;
    const int first = cache.firstFrame;
    const int loaded = static_cast<int>(cache.loadedCount.load());
    const int start = g_previewPlayer->currentFrame;
    const SIZE client = host.ClientSize();
    const int y = static_cast<int>(client.cy) - 1;
    host.SendMouse(WM_LBUTTONDOWN, static_cast<int>(client.cx) / 2, y, MK_LBUTTON);
    const int w = static_cast<int>(client.cx);
    for (int x : {-10, w / 4, w / 2, 3 * w / 4, w + 10}) host.SendMouse(WM_MOUSEMOVE, x, y, MK_LBUTTON);
    host.SendMouse(WM_LBUTTONUP, static_cast<int>(client.cx) + 10, y);
    CHECK(GetCapture() != host.Window());
    CHECK(!g_previewPlayer->scrubbing);
    // Past the right edge: the run's last frame, where the host reports frames to place it among.
    const bool placed = loaded > 0 && host.Services()->GetFrameCount(host.Edit()) > 0;
    CHECK_EQ(g_previewPlayer->currentFrame, placed ? first + loaded - 1 : start);
    host.SendKey(VK_HOME);
    if (loaded > 0) CHECK_EQ(g_previewPlayer->currentFrame, first);
    host.SendKey(VK_END);
    if (loaded > 0) CHECK_EQ(g_previewPlayer->currentFrame, first + loaded - 1);
    host.SendWheel(2 * WHEEL_DELTA);  // two frames back
    if (cache.playable && loaded >= 3) CHECK_EQ(g_previewPlayer->currentFrame, first + loaded - 3);
}

void Draw(StandinHost& host) {
    HWND window = host.Window();
    for (int id = CMD_VIEW_FIRST; id <= CMD_VIEW_LAST; ++id) {
        host.SendCommand(id);
        InvalidateRect(window, nullptr, TRUE);
        UpdateWindow(window);
    }
    RECT outer;
    GetWindowRect(window, &outer);
    SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left, 0, SWP_NOMOVE | SWP_NOZORDER);  // no client height
    host.Send(WM_PAINT);
    host.SendWindowChanged();
    SetWindowPos(window, nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER);
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    host.Pump();
}

void Dialogs(StandinHost& host) {
    std::string information;
    host.OnDialog([&](standin::Dialog& d) {
        information = d.Text();
        d.Press(IDOK);
    });
    host.SendCommand(CMD_INFORMATION);
    CHECK(!information.empty());
    std::string shown;
    host.OnDialog([&](standin::Dialog& d) {
        shown = d.ItemText(IDC_MEMORY_EDIT);
        d.Press(IDCANCEL);
    });
    host.SendCommand(CMD_SETTINGS);
    CHECK_EQ(shown, std::to_string(g_settings.useMemory));
    CHECK_EQ(host.PendingDialogActions(), 0);
}

// What LoadSettings makes of a stored value, as the exit saves it back. The
// view size is what the script's last view-size command (207) set.
int SavedBack(const std::string& key, int stored) {
    if (key == setting_keys::kViewSize) return 7;
    if (key == setting_keys::kPreviewQuality) return std::clamp(stored, 0, 100);
    if (key == setting_keys::kPlaySelect || key == setting_keys::kPlayLoop) return stored != 0;
    return stored;
}

void RunRow(const Row& row) {
    Project project = BaseProject();
    row.project(project);
    StandinHost host(project);
    g_host = &host;
    host.Attach(GetFilterTableRecord());
    for (const auto& [key, value] : row.settings) host.SetSetting(key, value);
    const storm::BlockCap cap(row.largestBlock);
    if (row.sections) RefuseSectionsAbove(UINT64_MAX);
    host.SetHookCalls(row.calls);
    host.PumpInServices(row.pump);
    if (row.during == During::EditingDropsInLoad || row.during == During::ProjectClosesInLoad) {
        const During during = row.during;
        host.SetRenderHook([&host, during](int frame) {
            if (frame != 4) return;
            host.UpdateProject([during](Project& p) {
                if (during == During::EditingDropsInLoad) p.editingValue = 0;
                else p.open = false;
            });
        });
    }
    REQUIRE(host.Start());
    CheckAll(host);
    Draw(host);  // before any load: the view sizes ask the host for its frame's size
    CheckAll(host);

    // Load. A limit that holds no picture says so (and only that).
    host.AnswerEvery(LimitHoldsNoFrameMark(), IDOK);
    const auto memory = row.settings.find(setting_keys::kUseMemory);
    const bool noRoom = memory != row.settings.end() && memory->second <= 0;
    host.SendCommand(CMD_LOAD);
    CHECK(host.PumpUntil(storm::LoadFinished, standin::kDefaultWaitMs, "the load to end"));
    CHECK(host.PumpUntilMessage(WM_LOAD_DONE));
    host.Pump();
    REQUIRE(g_previewCache != nullptr);
    const PreviewCache& cache = *g_previewCache;
    std::printf("    %u frames loaded at %d x %d\n", cache.loadedCount.load(), cache.video->width, cache.video->height);
    if (row.loaded >= 0) CHECK_EQ(cache.loadedCount.load(), static_cast<uint32_t>(row.loaded));
    const std::vector<standin::DialogRecord> dialogs = host.Dialogs();
    const auto told = std::count_if(dialogs.begin(), dialogs.end(), [](const standin::DialogRecord& d) {
        return d.text.find(LimitHoldsNoFrameMark()) != std::string::npos;
    });
    CHECK_EQ(told, noRoom ? 1 : 0);
    CHECK_EQ(cache.playable != 0, cache.loadedCount.load() > 0);
    if (row.width) {
        CHECK_EQ(cache.video->width, row.width);
        CHECK_EQ(cache.video->height, row.height);
    }
    if (row.sections) CHECK(cache.video->block.section != nullptr);
    // Every slot the load reported, against the host's frame.
    CHECK_EQ(storm::RunMismatch(cache, host.GetProject(), row.during == During::ProjectClosesInLoad), std::string());
    CheckAll(host);

    Play(host, row.during == During::EditingDropsInPlay);
    CheckAll(host);
    Shuttle(host);
    CheckAll(host);
    Step(host);
    Hand(host);
    Draw(host);
    CheckAll(host);
    Dialogs(host);
    CheckAll(host);

    // Back to a project that answers, then release and exit.
    host.UpdateProject([](Project& p) {
        p.open = true;
        p.editingValue = 1;
    });
    void* const video = cache.video->block.base;
    void* const audio = cache.audio->block.base;
    host.SendCommand(CMD_RELEASE);
    if (video || audio) CHECK(storm::NoBlocksHeld());
    CHECK(!cache.playable);
    CheckAll(host);
    host.SendExit();
    CHECK(g_previewCache == nullptr);
    CHECK(g_previewPlayer == nullptr);
    CHECK_EQ(host.LiveRenderers(), 0);
    // Nothing lost: the store gets back what it held, as the plug-in reads it.
    for (const auto& [key, value] : row.settings) {
        wine_test::Note note("setting " + key);
        CHECK_EQ(host.Setting(key).value_or(-12345), SavedBack(key, value));
    }
    CHECK_EQ(host.NonZeroHookResults(), 0);
    g_host = nullptr;
}

const std::map<std::string, int> kNoSettings;

std::vector<Row> Rows() {
    using S = std::map<std::string, int>;
    const During none = During::Nothing;
    return {
        // Picture sizes.
        {"frame 0 is 0 x 0", [](Project& p) { p.sizeOverride[0] = {0, 0}; }, kNoSettings, none, 12, 4, 4},
        {"every frame is 0 x 0", [](Project& p) { p.width = p.height = 0; }, kNoSettings, none, 12, 4, 4},
        {"a frame in the run is 0 x 0", [](Project& p) { p.sizeOverride[5] = {0, 0}; }, kNoSettings, none, 12, 84, 64},
        {"frame 0 has a negative width", [](Project& p) { p.sizeOverride[0] = {-80, 60}; }, kNoSettings, none, 0, 0, 0},
        {"frame 0 has a negative height", [](Project& p) { p.sizeOverride[0] = {80, -1}; }, kNoSettings, none, 0, 0, 0},
        {"a frame in the run has a negative size", [](Project& p) { p.sizeOverride[4] = {-1, -1}; }, kNoSettings, none,
         12, 84, 64},
        {"every frame is 1 x 1", [](Project& p) { p.width = p.height = 1; }, kNoSettings, none, 12, 4, 4},
        {"a frame larger than the first", [](Project& p) { p.sizeOverride[6] = {200, 150}; }, kNoSettings, none, 12,
         84, 64},
        {"a frame of exactly the cached size goes straight into its slot",
         [](Project& p) { p.sizeOverride[5] = {84, 64}; }, kNoSettings, none, 12, 84, 64},
        {"a frame of the cached width but another height", [](Project& p) { p.sizeOverride[5] = {84, 10}; },
         kNoSettings, none, 12, 84, 64},
        {"quality 99: every frame straight into its slot",
         [](Project& p) {
             p.width = 320;
             p.height = 240;
             p.frameCount = 4;
             p.sizeOverride[2] = {400, 300};
         },
         S{{setting_keys::kPreviewQuality, 99}}, none, 4, 320, 240},
        {"a frame wider and lower than the first", [](Project& p) { p.sizeOverride[7] = {1000, 3}; }, kNoSettings, none,
         12, 84, 64},
        {"the run's first frame is smaller than the rest",
         [](Project& p) {
             p.cursor = 2;
             p.sizeOverride[2] = {8, 6};
         },
         kNoSettings, none, 10, 84, 64},
        {"the run's first frame is 0 x 0, the rest are not",
         [](Project& p) {
             p.cursor = 3;
             p.sizeOverride[3] = {0, 0};
         },
         kNoSettings, none, 9, 84, 64},
        // Samples and channels.
        {"more samples than frame 0", [](Project& p) { p.samplesOverride[3] = 3000; }, kNoSettings, none, 12, 84, 64},
        {"fewer samples than frame 0", [](Project& p) { p.samplesOverride[3] = 100; }, kNoSettings, none, 12, 84, 64},
        {"a frame reports a negative sample count", [](Project& p) { p.samplesOverride[3] = -5; }, kNoSettings, none,
         12, 84, 64},
        {"frame 0 has fewer samples than the rest", [](Project& p) { p.samplesOverride[0] = 100; }, kNoSettings, none,
         12, 84, 64},
        {"the last frame has many more samples", [](Project& p) { p.samplesOverride[11] = 100000; }, kNoSettings,
         none, 12, 84, 64},
        // 1 MiB holds 4 pictures of 324 x 244: the run fills both blocks to their
        // last whole slot, so more samples in the last frame would pass the block's end.
        {"the last frame of full blocks has more samples",
         [](Project& p) {
             p.width = 320;
             p.height = 240;
             p.frameCount = 4;
             p.samplesOverride[3] = 800;
         },
         S{{setting_keys::kUseMemory, 1}}, none, 4, 324, 244},
        // A run needs sound to be sized: without it nothing loads.
        // Without sound the pictures load and play in silence.
        {"frame 0 has no samples", [](Project& p) { p.samplesOverride[0] = 0; }, kNoSettings, none, 12, 84, 64},
        {"no audio channels", [](Project& p) { p.channels = 0; }, kNoSettings, none, 12, 84, 64},
        {"8 audio channels", [](Project& p) { p.channels = 8; }, kNoSettings, none, 12, 84, 64},
        // Rates.
        {"a video rate of 0", [](Project& p) { p.videoRate = 0; }, kNoSettings, none, 12, 84, 64},
        {"a video scale of 0", [](Project& p) { p.videoScale = 0; }, kNoSettings, none, 12, 84, 64},
        {"a video rate and scale of 0",
         [](Project& p) {
             p.videoRate = 0;
             p.videoScale = 0;
         },
         kNoSettings, none, 12, 84, 64},
        {"a negative video rate", [](Project& p) { p.videoRate = -60; }, kNoSettings, none, 12, 84, 64},
        {"a negative video scale", [](Project& p) { p.videoScale = -1; }, kNoSettings, none, 12, 84, 64},
        // Frame counts, cursor and selection.
        {"an open project with no frames", [](Project& p) { p.frameCount = 0; }, kNoSettings, none, 0, 0, 0},
        {"a cursor beyond the last frame", [](Project& p) { p.cursor = 40; }, kNoSettings, none, 0, 84, 64},
        {"a cursor on the last frame", [](Project& p) { p.cursor = 11; }, kNoSettings, none, 1, 84, 64},
        {"a negative cursor", [](Project& p) { p.cursor = -3; }, kNoSettings, none, 0, 84, 64},
        {"a selection beyond the last frame",
         [](Project& p) {
             p.hasSelection = true;
             p.selectionStart = 20;
             p.selectionEnd = 30;
         },
         S{{setting_keys::kPlaySelect, 1}}, none, 0, 84, 64},
        {"a selection running past the last frame",
         [](Project& p) {
             p.hasSelection = true;
             p.selectionStart = 9;
             p.selectionEnd = 30;
         },
         S{{setting_keys::kPlaySelect, 1}}, none, 3, 84, 64},
        // The count end - start wraps to "no limit": from the start to the project's end.
        {"a selection whose end is before its start",
         [](Project& p) {
             p.hasSelection = true;
             p.selectionStart = 8;
             p.selectionEnd = 3;
         },
         S{{setting_keys::kPlaySelect, 1}}, none, 4, 84, 64},
        {"a selection starting before frame 0",
         [](Project& p) {
             p.hasSelection = true;
             p.selectionStart = -2;
             p.selectionEnd = 5;
         },
         S{{setting_keys::kPlaySelect, 1}}, none, 0, 84, 64},
        {"an empty selection",
         [](Project& p) {
             p.hasSelection = true;
             p.selectionStart = 5;
             p.selectionEnd = 5;
         },
         S{{setting_keys::kPlaySelect, 1}}, none, 0, 84, 64},
        // Stored settings out of range.
        {"view size -1", NoChange, S{{setting_keys::kViewSize, -1}}, none, 12, 84, 64},
        {"view size 99", NoChange, S{{setting_keys::kViewSize, 99}}, none, 12, 84, 64},
        {"play mode 7", NoChange, S{{setting_keys::kPlayMode, 7}}, none, 12, 84, 64},
        {"play mode -1", NoChange, S{{setting_keys::kPlayMode, -1}}, none, 12, 84, 64},
        {"quality -5", NoChange, S{{setting_keys::kPreviewQuality, -5}}, none, 12, 4, 4},
        {"quality 1000", NoChange, S{{setting_keys::kPreviewQuality, 1000}}, none, 12, 84, 64},
        {"memory 0", NoChange, S{{setting_keys::kUseMemory, 0}}, none, 0, 84, 64},
        {"memory -1", NoChange, S{{setting_keys::kUseMemory, -1}}, none, 0, 84, 64},  // no memory, not 4 GiB
        {"memory INT32_MIN", NoChange, S{{setting_keys::kUseMemory, INT32_MIN}}, none, 0, 84, 64},
        // Limits past 32 bits ask for 4 GiB less a byte, then half of it, and so on.
        {"memory 4096", NoChange, S{{setting_keys::kUseMemory, 4096}}, none, 12, 84, 64, 64u << 20},
        {"memory 2147483647", NoChange, S{{setting_keys::kUseMemory, INT32_MAX}}, none, 12, 84, 64, 64u << 20},
        {"every setting out of range at once", NoChange,
         S{{setting_keys::kViewSize, 99}, {setting_keys::kPlayMode, 7}, {setting_keys::kPlaySelect, -4}, {setting_keys::kPlayLoop, 300}, {setting_keys::kPreviewQuality, 1000},
           {setting_keys::kUseMemory, 4096}},
         none, 12, 84, 64, 64u << 20},
        // A process with no free block as large as the limit: the first halving that is granted.
        {"memory 1800, no block over 1 MiB", NoChange, S{{setting_keys::kUseMemory, 1800}}, none, 12, 84, 64, 1u << 20},
        {"memory 1800, no block holds a picture", NoChange, S{{setting_keys::kUseMemory, 1800}}, none, 0, 84, 64, 16000},
        // Hosts built by other compilers: the x87 unit left at another precision
        // (a 64-bit host has none), the stack aligned to 4 bytes only.
        {"a host whose x87 unit runs at 64-bit precision", NoChange, kNoSettings, none, 12, 84, 64, SIZE_MAX, {64, 0}},
        {"a host whose x87 unit runs at 53-bit precision", NoChange, kNoSettings, none, 12, 84, 64, SIZE_MAX, {53, 0}},
        {"a host whose x87 unit runs at 24-bit precision", NoChange, kNoSettings, none, 12, 84, 64, SIZE_MAX, {24, 0}},
        {"a host that calls with the stack 4 bytes off 16", NoChange, kNoSettings, none, 12, 84, 64, SIZE_MAX, {0, 4}},
        {"a host that calls with the stack 8 bytes off 16", NoChange, kNoSettings, none, 12, 84, 64, SIZE_MAX, {0, 8}},
        {"a host at 64-bit x87 precision that calls with the stack 12 bytes off 16", NoChange, kNoSettings, none, 12,
         84, 64, SIZE_MAX, {64, 12}},
        // The project goes away under a load or a playback.
        {"IsEditing drops to 0 during a load", NoChange, kNoSettings, During::EditingDropsInLoad, 5, 84, 64},
        {"the project closes without a message during a load", NoChange, kNoSettings, During::ProjectClosesInLoad, 5,
         84, 64},
        {"IsEditing drops to 0 during a playback", NoChange, kNoSettings, During::EditingDropsInPlay, 12, 84, 64},
        // A host that keeps its interface alive: each service handles queued
        // messages first (the loader's, the observer's stop, the repaints).
        {"a host that handles a queued message in every service", NoChange, kNoSettings, none, 12, 84, 64, SIZE_MAX,
         {}, 1},
        {"a host that handles every queued message in every service, the pictures in a section", NoChange,
         kNoSettings, none, 12, 84, 64, 256 * 1024, {}, 1000, true},
        {"IsEditing drops to 0 during a load, in a host that handles a queued message in every service", NoChange,
         kNoSettings, During::EditingDropsInLoad, 5, 84, 64, SIZE_MAX, {}, 1},
    };
}

// --- A host that handles queued messages inside its services ------------------------

// Thread messages that no window handles, one per service call: the message
// queued behind them reaches the hook inside the plug-in's service call
// number `count` (from 0) of the action that follows.
void QueueFillers(int count) {
    for (int i = 0; i < count; ++i) PostThreadMessageA(GetCurrentThreadId(), WM_APP + 1, 0, 0);
}

// More service calls than any of the actions below makes before it is done
// (a load asks the host six times, a file close stores six settings): the
// message comes in at each of them, and after the action at the last.
constexpr int kPositions = 8;

// Blocks above this are refused for as long as it lives, sections of any size granted.
struct SectionPath {
    explicit SectionPath(size_t largestBlock) { RefuseBlocksAbove(largestBlock); }
    ~SectionPath() { RefuseBlocksAbove(SIZE_MAX); }
    SectionPath(const SectionPath&) = delete;
    SectionPath& operator=(const SectionPath&) = delete;
};

StandinHost* PumpingHost(const Project& project) {
    auto* host = new StandinHost(project);
    host->Attach(GetFilterTableRecord());
    host->PumpInServices(1);
    return host;
}

// What must hold once the action and the message are done: no second loader,
// none left behind, the view showing the title's frame.
void CheckSettled(StandinHost& host) {
    CHECK(host.PumpUntil([] { return !g_previewCache || storm::LoadFinished(); }, standin::kDefaultWaitMs,
                         "the load to end"));
    host.Pump();
    CHECK_EQ(host.NonZeroHookResults(), 0);
    CHECK_EQ(host.Counts().loadersAtOnce, 0);
    if (!g_previewCache || !g_previewCache->loaderThread) CHECK_EQ(host.LiveRenderers(), 0);
    if (g_previewCache) storm::CheckStores(*g_previewCache);
    CHECK_EQ(storm::ScreenMismatch(host), std::string());
}

// The user presses load while a load command waits in the queue, the
// pictures on the section path: wherever it comes in, exactly one loader
// runs (the first is held at frame 2 while the other could start), each
// frame is fetched once, and the view shows the title's frame.
WINE_TEST(ALoadCommandWaitsInTheQueueWhenTheUserPressesLoad) {
    const SectionPath sections(256 * 1024);
    for (int position = 0; position < kPositions; ++position) {
        wine_test::Note note("the waiting load comes in at service call " + std::to_string(position));
        std::unique_ptr<StandinHost> host(PumpingHost(BaseProject()));
        REQUIRE(host->Start());
        host->HoldPicturesFrom(2, [] { return g_previewCache && !g_previewCache->loading; });
        host->ResetCounts();
        QueueFillers(position);
        host->PostCommand(CMD_LOAD);
        CHECK(host->ClickButton(BTN_READ));
        CHECK(host->PumpUntilHeld());
        CHECK_EQ(host->Counts().loadersAtOnce, 0);
        CHECK_EQ(host->LiveRenderers(), 1);
        host->OpenGate();
        CHECK(host->PumpUntil(storm::LoadFinished, standin::kDefaultWaitMs, "the load to end"));
        CHECK(host->PumpUntilMessage(WM_LOAD_DONE));
        host->Pump();
        const PreviewCache& cache = *g_previewCache;
        CHECK(cache.video->block.section != nullptr);
        CHECK_EQ(cache.loadedCount.load(), 12u);
        CHECK_EQ(host->Counts().pixelRenders, 12);
        CHECK_EQ(storm::RunMismatch(cache, host->GetProject()), std::string());
        CheckSettled(*host);
        host->SendExit();
        CHECK_EQ(host->LiveRenderers(), 0);
    }
}

// Where the message that waits behind an action came in: the host's service
// counts when the hook was handed it, and whether a loader had started. A
// hook around the plug-in's own takes them.
struct CameIn {
    UINT message = 0;
    WPARAM wParam = 0;
    StandinHost* host = nullptr;
    bool seen = false;
    standin::ServiceCounts counts;
    bool loaderStarted = false;
    // The load command had asked for none of the run's figures yet.
    bool BeforeTheFigures() const { return counts.frameCount == 0; }
    // It was asking for them: no loader yet, but a figure asked for.
    bool WhileTheFiguresAreRead() const { return !BeforeTheFigures() && !loaderStarted; }
};
CameIn g_cameIn;

int TAVELIN_CDECL WatchingHook(void* window, unsigned message, uintptr_t wParam, intptr_t lParam, EditHandle edit,
                               FilterTable* table) {
    CameIn& c = g_cameIn;
    if (c.host && !c.seen && message == c.message && (message != WM_COMMAND || LOWORD(wParam) == c.wParam)) {
        c.seen = true;
        c.counts = c.host->Counts();
        c.loaderStarted = g_previewCache && (g_previewCache->loaderThread || g_previewCache->loading);
    }
    return FilterWindowProc(window, message, wParam, lParam, edit, table);
}

// The plug-in's record hands its messages to WatchingHook, and the play
// loop's turns are counted (OnTurn), while this lives.
struct Watching {
    Watching() {
        GetFilterTableRecord()->hook = WatchingHook;
        g_playbackObserver = OnTurn;
    }
    ~Watching() {
        GetFilterTableRecord()->hook = FilterWindowProc;
        g_playbackObserver = nullptr;
        g_cameIn = CameIn{};
    }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;
};

// What is left once the message came in where it did. A close that comes
// before the load command asks for any figure is followed by the load; one
// that comes while the figures are read, or during the load, leaves nothing
// loaded and no memory held. The release and the play are refused while the
// figures are read, and the load goes on; a release during the load leaves
// nothing, a play before the figures plays the run loaded before, one during
// the load ends it and plays what was loaded. The exit, wherever it comes,
// leaves nothing.
void CheckNothingLoadedOrHeld() {
    CHECK(!g_previewCache || (g_previewCache->loadedCount.load() == 0 && !g_previewCache->playable));
    CHECK(storm::NoBlocksHeld());
}

void CheckClosed(const CameIn& c) {
    if (c.BeforeTheFigures()) CHECK_EQ(g_previewCache->loadedCount.load(), 12u);
    else CheckNothingLoadedOrHeld();
}

void CheckReleased(const CameIn& c) {
    if (c.loaderStarted) CheckNothingLoadedOrHeld();
    else CHECK_EQ(g_previewCache->loadedCount.load(), 12u);
}

void CheckGone(const CameIn&) {
    CHECK(g_previewCache == nullptr);
    CHECK(storm::NoBlocksHeld());
}

void CheckPlayed(const CameIn& c) {
    if (c.WhileTheFiguresAreRead()) {
        CHECK_EQ(g_turns, 0);
        CHECK_EQ(g_previewCache->loadedCount.load(), 12u);
    } else if (c.BeforeTheFigures()) {
        CHECK_EQ(g_turns, 12);  // one pass of the run loaded before
        CHECK_EQ(g_previewCache->loadedCount.load(), 12u);
    } else {
        CHECK_EQ(g_turns, static_cast<int>(g_previewCache->loadedCount.load()));
    }
}

// A message waiting in the queue behind an action, coming in at each of the
// plug-in's service calls in turn: the exit, a file close, a release or a
// play while a load sizes its run, the exit while the project is closed,
// while a frame is shown and while a playback starts, a load while it plays.
WINE_TEST(AMessageWaitsInTheQueueBehindAnAction) {
    struct Case {
        const char* what;
        bool loaded;  // the action starts from a loaded run
        UINT message;
        WPARAM wParam;
        std::function<void(StandinHost&)> act;
        void (*outcome)(const CameIn&);  // the one right outcome, where the message came in; null: settled is enough
    };
    const auto pressLoad = [](StandinHost& host) { CHECK(host.ClickButton(BTN_READ)); };
    const Case cases[] = {
        {"the exit, when the user presses load", false, HostMsgExit, 0, pressLoad, CheckGone},
        {"a file close, when the user presses load", false, HostMsgFileClose, 0, pressLoad, CheckClosed},
        {"a release, when the user presses load", false, WM_COMMAND, CMD_RELEASE, pressLoad, CheckReleased},
        {"a play, when the user presses load", true, WM_COMMAND, CMD_PLAY, pressLoad, CheckPlayed},
        {"a stop, when the user presses load", false, WM_COMMAND, CMD_STOP, pressLoad, nullptr},
        {"the exit, when the host closes the project", true, HostMsgExit, 0,
         [](StandinHost& host) { host.SendFileClose(); }, CheckGone},
        {"the exit, when the user steps", true, HostMsgExit, 0, [](StandinHost& host) { host.SendKey(VK_RIGHT); },
         CheckGone},
        {"the exit, when the user presses play", true, HostMsgExit, 0,
         [](StandinHost& host) { host.SendCommand(CMD_PLAY); }, CheckGone},
        {"a load, when the user presses play", true, WM_COMMAND, CMD_LOAD,
         [](StandinHost& host) { host.SendCommand(CMD_PLAY); }, nullptr},
        {"the exit, when the user presses L", true, HostMsgExit, 0, [](StandinHost& host) { storm::PressKey(host, 'L'); },
         CheckGone},
        {"a release, when the user presses Shift+L", true, WM_COMMAND, CMD_RELEASE,
         [](StandinHost& host) { storm::PressKey(host, 'L', storm::kShift); },
         [](const CameIn&) { CheckNothingLoadedOrHeld(); }},
        {"the exit, when the user sets the in mark", true, HostMsgExit, 0,
         [](StandinHost& host) { host.SendKey('I'); }, CheckGone},
        {"a load, when the user clears the marks", true, WM_COMMAND, CMD_LOAD,
         [](StandinHost& host) { host.SendKey(VK_DELETE); }, nullptr},
    };
    const Watching watching;
    for (const Case& c : cases) {
        wine_test::Note what(c.what);
        std::unique_ptr<StandinHost> host(PumpingHost(BaseProject()));
        REQUIRE(host->Start());
        for (int position = 0; position < kPositions; ++position) {
            wine_test::Note note("it comes in at service call " + std::to_string(position));
            if (!g_previewCache) host->SendInit();
            if (c.loaded) CHECK(storm::LoadRun(*host));
            host->ResetCounts();
            g_turns = 0;
            g_stopTurn = g_loopOffTurn = -1;
            g_cameIn = CameIn{};
            g_cameIn.message = c.message;
            g_cameIn.wParam = c.wParam;
            g_cameIn.host = host.get();
            QueueFillers(position);
            host->Post(c.message, c.wParam);
            c.act(*host);
            CheckSettled(*host);
            CHECK(g_cameIn.seen);
            if (c.outcome && g_cameIn.seen) c.outcome(g_cameIn);
            g_cameIn.host = nullptr;
            if (g_previewCache) host->SendCommand(CMD_RELEASE);
        }
        host->SendExit();
        CHECK_EQ(host->LiveRenderers(), 0);
    }
}

// A frame shown while another frame's is being shown from another window of
// the section: the slot whose window was mapped over is not read, and what
// stays is one frame's title and picture. Frames of 1600 x 1200 (slots of
// 1604 x 1204 x 3 bytes, 11 to a window): slots 10 and 11 lie in two windows.
WINE_TEST(AFrameShownInsideTheServicesOfAnotherFromAnotherWindow) {
    const SectionPath sections(1u << 20);
    Project project = BaseProject();
    project.frameCount = 13;
    project.width = 1600;
    project.height = 1200;
    std::unique_ptr<StandinHost> host(PumpingHost(project));
    host->SetSetting(setting_keys::kUseMemory, 80);
    REQUIRE(host->Start());
    REQUIRE(storm::LoadRun(*host));
    REQUIRE(g_previewCache->loadedCount.load() == 13u);
    REQUIRE(g_previewCache->video->block.section != nullptr);
    struct Case {
        const char* what;
        UINT message;
        WPARAM wParam;
    } cases[] = {
        {"a step back", WM_KEYDOWN, VK_LEFT},
        {"the load's progress for frame 0", WM_LOAD_PROGRESS, 0},
        {"a repaint", HostMsgWindowChanged, 0},
    };
    for (const Case& c : cases) {
        wine_test::Note what(std::string(c.what) + " waits while the user steps from frame 10 to 11");
        for (int position = 0; position < 4; ++position) {  // a frame shown asks three times
            wine_test::Note note("it comes in at service call " + std::to_string(position));
            g_previewPlayer->currentFrame = 10;
            host->SendWindowChanged();
            CHECK_EQ(storm::ScreenMismatch(*host), std::string());
            QueueFillers(position);
            host->Post(c.message, c.wParam);
            host->SendKey(VK_RIGHT);
            host->Pump();
            CHECK_EQ(storm::ScreenMismatch(*host), std::string());
        }
    }
    host->SendExit();
}

}  // namespace

WINE_TEST(EveryHostileAnswerIsSurvived) {
    g_playbackObserver = OnTurn;
    g_keyWindow = wine_test::MessageOnlyWindow(KeyProc, "TavelinHostileKeys");
    for (const Row& row : Rows()) {
        wine_test::Note note(row.name);
        std::printf("  %s\n", row.name);
        std::fflush(stdout);
        const ULONGLONG started = GetTickCount64();
        try {
            RunRow(row);
        } catch (const wine_test::RequireFailed&) {
        }
        std::printf("    (%.1f s)\n", (GetTickCount64() - started) / 1000.0);
    }
    g_playbackObserver = nullptr;
    DestroyWindow(g_keyWindow);
}

int main(int argc, char** argv) {
    wine_test::UnmanagedWindows();
    return wine_test::RunAll(argc, argv);
}
