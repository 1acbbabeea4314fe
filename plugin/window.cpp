// The window hook: builds the menu and the buttons, owns the cache and the
// player, and turns commands, keys and the loader's messages into the
// operations of the cache and the player. Runs on the window thread only; it
// is re-entered from the player's message pump while playback runs.
#include "plugin/window.h"

#include "cache/loader.h"
#include "cache/sizing.h"
#include "host_api/host_services.h"
#include "host_api/plugin_window.h"
#include "playback/display.h"
#include "plugin/clipboard.h"
#include "plugin/dialogs.h"
#include "plugin/entry.h"
#include "plugin/resource_ids.h"
#include "plugin/settings.h"

#include <windows.h>
#include <windowsx.h>

#include <initializer_list>
#include <memory>
#include <new>

PreviewCache* g_previewCache = nullptr;
PreviewPlayer* g_previewPlayer = nullptr;

namespace {

// The quality menu: command and percent, in menu order.
struct QualityCommand {
    unsigned id;
    int32_t percent;
};
constexpr QualityCommand kQualityCommands[] = {
    {CMD_QUALITY_FULL, 100}, {CMD_QUALITY_HALF, 50}, {CMD_QUALITY_QUARTER, 25}};

HMENU g_menu = nullptr;
// Part of a wheel notch left over: high-resolution wheels send less than a
// notch at a time.
int g_wheelRest = 0;
HWND g_playButton = nullptr;
HWND g_stopButton = nullptr;
HWND g_readButton = nullptr;
// The icons the buttons show, loaded at init: ours to give back.
HICON g_playIcon = nullptr;
HICON g_stopIcon = nullptr;
HICON g_readIcon = nullptr;
// The title's texts of a speed other than 1x forward, loaded at init; the
// player points at them.
char g_forwardSpeedText[64] = "";
char g_backwardSpeedText[64] = "";

// The drag cursor over the bar, from init to exit (below).
void WatchTheCursor();
void StopWatchingTheCursor();

// The cache's limit in bytes for the memory setting as it stands.
uint64_t LimitFromSettings() { return MemoryLimitBytes(g_settings.useMemory); }

HWND CreateIconButton(int id, HWND parent, HINSTANCE instance, const char* iconName, HICON* icon) {
    HWND button = CreateWindowExA(0, "BUTTON", "", WS_CHILD | WS_VISIBLE | BS_ICON, 0, 0, kButtonSize, kButtonSize,
                                  parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    *icon = static_cast<HICON>(LoadImageA(instance, iconName, IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR));
    SendMessageA(button, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(*icon));
    return button;
}

// Each init loads three icons: they go back at exit, and before a second
// init loads its own. A button of ours that still shows one lets go of it
// first, so that it never draws a destroyed icon.
void GiveIconsBack(HWND window) {
    const struct {
        HWND button;
        HICON* icon;
    } held[] = {{g_playButton, &g_playIcon}, {g_stopButton, &g_stopIcon}, {g_readButton, &g_readIcon}};
    for (const auto& h : held) {
        if (!*h.icon) continue;
        if (h.button && IsWindow(h.button) && GetParent(h.button) == window)
            SendMessageA(h.button, BM_SETIMAGE, IMAGE_ICON, 0);
        DestroyIcon(*h.icon);
        *h.icon = nullptr;
    }
}

void LayoutButtons(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    const int y = client.bottom - kButtonStep;
    int x = client.right;
    for (HWND button : {g_stopButton, g_playButton, g_readButton}) {
        if (!button) continue;  // a missing button takes no place
        x -= kButtonStep;
        MoveWindow(button, x, y, kButtonSize, kButtonSize, TRUE);
    }
}

void SetMenuCheck(bool on, UINT id) {
    MENUITEMINFOA info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STATE;
    info.fState = on ? MFS_CHECKED : 0;
    SetMenuItemInfoA(g_menu, id, FALSE, &info);
}

// Repeat has three states: off, from the start again ("repeat" checked), and
// back and forth ("repeat" and "back and forth" checked).
void MarkRepeat() {
    SetMenuCheck(g_settings.playLoop, CMD_LOOP);
    SetMenuCheck(g_settings.playLoop && g_settings.playBounce, CMD_BOUNCE);
}

// A host may handle the plug-in's queued messages inside its services. While
// the load command asks the host for the run's figures, a load, play, stop or
// release handled in there would start, end or free what the sizing that
// follows is about to set: the load refuses them, as a running load refuses
// a second one.
bool g_readingFigures = false;

struct ReadingFigures {
    const bool outer = g_readingFigures;
    ReadingFigures() { g_readingFigures = true; }
    ~ReadingFigures() { g_readingFigures = outer; }
    ReadingFigures(const ReadingFigures&) = delete;
    ReadingFigures& operator=(const ReadingFigures&) = delete;
};

// Counts the times everything was stopped to be freed or emptied (release,
// file close, exit, a second init): a load whose figures were read across
// one of them sizes nothing.
uint32_t g_quiesced = 0;

// Ends a load, or takes note that it has ended (the loader joined): the marks
// that the run it brought does not hold go.
void EndLoading(PreviewCache& cache) {
    StopLoading(cache);
    KeepMarksWithin(g_previewPlayer, cache.firstFrame, cache.loadedCount.load());
}

// Stops everything that still writes into or reads from the stores: the loader
// (joined) and the playback with its sound, whose device is closed. A playback
// loop suspended in its wait ends at its next turn; it re-reads the player
// after every wait, so it never touches records freed meanwhile.
void Quiesce() {
    ++g_quiesced;
    if (g_previewCache && (g_previewCache->loading || g_previewCache->loaderThread)) EndLoading(*g_previewCache);
    if (g_previewPlayer) {
        StopPlayback(g_previewPlayer);
        CloseSound(g_previewPlayer->sound);  // nothing left to play: the device goes back to the system
    }
}

// A drag of the bar ends: a playback goes on from the frame shown, and the
// mouse is let go (which tells this window again, harmlessly). A drag that
// outlives the run it scrubs (a release, a close, an exit, a new load) ends
// with it, after the playback has stopped.
void EndDrag(HWND window) {
    EndScrub(g_previewPlayer);
    if (GetCapture() == window) ReleaseCapture();
}

// The stores emptied (release, file close): an empty view, and the title of a
// window with nothing to show, as without a project, not the last frame's.
void ShowNothingCached() {
    if (!g_previewPlayer) return;
    ClearView(*g_previewPlayer);
    UpdateTitle(*g_previewPlayer, HostFigures{}, g_previewPlayer->currentFrame);
}

// A host that sends init again (after an exit, on the same window) would
// otherwise keep the earlier buttons unplaced in the window and leak its menu.
// Only what is still ours on this window is destroyed: handles of a window
// that is gone may since name someone else's.
void DropEarlierControls(HWND window, HMENU previousMenu) {
    GiveIconsBack(window);
    for (HWND* button : {&g_playButton, &g_stopButton, &g_readButton}) {
        if (*button && IsWindow(*button) && GetParent(*button) == window) DestroyWindow(*button);
        *button = nullptr;
    }
    if (previousMenu && previousMenu == g_menu) DestroyMenu(previousMenu);
    g_menu = nullptr;
}

void OnInit(HWND window, FilterTable* table) {
    auto instance = static_cast<HINSTANCE>(table->instance);
    HMENU menu = LoadMenuA(instance, MAKEINTRESOURCEA(IDM_PREVIEW));
    HMENU previousMenu = GetMenu(window);
    SetMenu(window, menu);
    DropEarlierControls(window, previousMenu);
    g_menu = menu;
    g_playButton = CreateIconButton(BTN_PLAY, window, instance, "ICON_PLAY", &g_playIcon);
    g_stopButton = CreateIconButton(BTN_STOP, window, instance, "ICON_STOP", &g_stopIcon);
    g_readButton = CreateIconButton(BTN_READ, window, instance, "ICON_READ", &g_readIcon);
    LayoutButtons(window);
    LoadSettings(table);

    CheckMenuRadioItem(g_menu, CMD_VIEW_FIRST, CMD_VIEW_LAST, CMD_VIEW_FIRST + g_settings.viewSize, MF_BYCOMMAND);
    CheckMenuRadioItem(g_menu, CMD_MODE_FIRST, CMD_MODE_LAST, CMD_MODE_FIRST + g_settings.playMode, MF_BYCOMMAND);
    for (const QualityCommand& q : kQualityCommands)  // a quality not in the menu marks none
        if (g_settings.quality == q.percent)
            CheckMenuRadioItem(g_menu, CMD_QUALITY_FIRST, CMD_QUALITY_LAST, q.id, MF_BYCOMMAND);
    SetMenuCheck(g_settings.playSelect, CMD_PLAY_SELECTION);
    SetMenuCheck(g_settings.compactFrames, CMD_COMPACT_FRAMES);
    MarkRepeat();
    DrawMenuBar(window);
    g_forwardSpeedText[0] = g_backwardSpeedText[0] = '\0';
    LoadStringA(instance, IDS_SPEED_FORWARD, g_forwardSpeedText, sizeof g_forwardSpeedText);
    LoadStringA(instance, IDS_SPEED_BACKWARD, g_backwardSpeedText, sizeof g_backwardSpeedText);

    // A second init without an exit between them must not leak or orphan a load.
    if (g_previewCache || g_previewPlayer) {
        Quiesce();
        EndDrag(window);
        delete g_previewPlayer;
        g_previewPlayer = nullptr;
        delete g_previewCache;
        g_previewCache = nullptr;
    }
    auto* cache = new PreviewCache();
    cache->memoryLimit = LimitFromSettings();
    g_previewCache = cache;
    cache->qualityScale = g_settings.quality / 100.0;

    auto* player = new PreviewPlayer();
    player->window = window;
    player->cache = cache;
    player->settings = &g_settings;
    player->displayName = GetFilterTableRecord()->name;
    player->forwardSpeedText = g_forwardSpeedText;
    player->backwardSpeedText = g_backwardSpeedText;
    g_previewPlayer = player;
    g_wheelRest = 0;
    WatchTheCursor();
}

// From init until exit. Before init the settings block holds zeros, not what
// the user had: saving it then would overwrite every stored setting.
bool Initialized() { return g_previewCache != nullptr; }

void OnExit(HWND window, FilterTable* table) {
    if (!Initialized()) return;
    SaveSettings(table);
    Quiesce();
    EndDrag(window);
    GiveIconsBack(window);
    StopWatchingTheCursor();
    delete g_previewPlayer;
    g_previewPlayer = nullptr;
    if (g_previewCache) {
        delete g_previewCache;
        g_previewCache = nullptr;
    }
}

void OnFileClose(HWND window, FilterTable* table) {
    if (!Initialized()) return;
    SaveSettings(table);
    if (!Initialized()) return;  // the host handled the exit message while it stored them
    Quiesce();  // also silences a playback reading the audio block
    EndDrag(window);
    g_previewCache->ReleaseFrameMemory();
    ShowNothingCached();
}

// --- Moving through the run by hand ----------------------------------------------
// A press on the position bar (or the band left of the buttons) shows the
// cached frame under the pointer, and a drag with the mouse captured scrubs;
// Home and End go to the run's ends, Space plays from the frame shown and
// pauses, the wheel steps.
// During a playback the player goes on from the frame chosen (player.h).

SIZE ClientSizeOf(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    return SIZE{client.right - client.left, client.bottom - client.top};
}

// A mouse message's point, signed: a captured drag goes past the client's edges.
POINT PointOf(LPARAM lParam) { return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }

bool HasCachedFrames() { return g_previewCache && g_previewPlayer && g_previewCache->loadedCount.load() > 0; }

// Where a press would seek, with a run to seek in.
bool OverSeekArea(HWND window, POINT p) {
    const SIZE client = ClientSizeOf(window);
    return HasCachedFrames() && InSeekArea(p.x, p.y, client.cx, client.cy);
}

void ShowDragCursor() { SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_SIZEWE))); }

// Shows the cached frame under column x (always on a press; on a move only
// when it differs from the frame shown). The host's frame count is asked
// first; what a message handled meanwhile changed is read afterwards.
void ScrubTo(HWND window, int x, bool always, EditHandle edit, FilterTable* table) {
    const int32_t frameCount = Host(table).GetFrameCount(edit);
    PreviewCache* cache = g_previewCache;
    PreviewPlayer* player = g_previewPlayer;
    if (!cache || !player || !player->scrubbing) return;
    int32_t frame = 0;
    if (!SeekFrameAtColumn(x, frameCount, ClientSizeOf(window).cx, cache->firstFrame, cache->loadedCount.load(),
                           &frame))
        return;
    if (!always && frame == player->currentFrame) return;
    if (ShowFrame(frame, g_previewPlayer, table, edit)) HearFrame(g_previewPlayer, frame);
}

// A frame chosen by hand while a load runs stays on screen until a new load
// (or a command that shows another frame): the arrivals move only the bar's
// loaded part and the title's count.
void NoteChosenByHand() {
    if (g_previewCache && g_previewPlayer && g_previewCache->loading.load()) g_previewPlayer->chosenDuringLoad = true;
}

void OnPress(HWND window, LPARAM lParam, EditHandle edit, FilterTable* table) {
    const POINT p = PointOf(lParam);
    if (!OverSeekArea(window, p)) return;
    NoteChosenByHand();
    // Through the release, or the capture's loss, the drag always ends.
    SetCapture(window);
    BeginScrub(g_previewPlayer);
    ShowDragCursor();
    ScrubTo(window, p.x, true, edit, table);
}

// A later move of the same burst is queued: it will draw, this one need not.
bool MoreMovesQueued(HWND window) {
    MSG message;
    return PeekMessageA(&message, window, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_NOREMOVE | PM_NOYIELD) != 0;
}

// --- The cursor over the bar ----------------------------------------------------
// The host hands WM_SETCURSOR to the hook and then sets its class's cursor
// itself (the default handling). The drag cursor is set after that, by a
// hook of the window's thread that sees each sent message once the window's
// procedure has returned: so the cursor over the bar never passes through
// the host's arrow, and the host's window is left as it is.
HHOOK g_cursorHook = nullptr;

LRESULT CALLBACK AfterWindowProcedure(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const auto* sent = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
        const PreviewPlayer* player = g_previewPlayer;
        if (sent->message == WM_SETCURSOR && player && sent->hwnd == player->window &&
            reinterpret_cast<HWND>(sent->wParam) == sent->hwnd && LOWORD(sent->lParam) == HTCLIENT) {
            POINT p{};
            const bool located = GetCursorPos(&p) && ScreenToClient(sent->hwnd, &p);
            if (located && (player->scrubbing || OverSeekArea(sent->hwnd, p))) ShowDragCursor();
        }
    }
    return CallNextHookEx(g_cursorHook, code, wParam, lParam);
}

void WatchTheCursor() {
    if (!g_cursorHook)
        g_cursorHook = SetWindowsHookExA(WH_CALLWNDPROCRET, AfterWindowProcedure, nullptr, GetCurrentThreadId());
}

void StopWatchingTheCursor() {
    if (g_cursorHook && UnhookWindowsHookEx(g_cursorHook)) g_cursorHook = nullptr;
}

void OnMouseMove(HWND window, LPARAM lParam, EditHandle edit, FilterTable* table) {
    const POINT p = PointOf(lParam);
    PreviewPlayer* player = g_previewPlayer;
    if (!player || !player->scrubbing) return;  // the cursor follows WM_SETCURSOR
    ShowDragCursor();  // the mouse is ours: no WM_SETCURSOR comes
    if (GetCapture() != window) {  // taken from us without a word
        EndDrag(window);
        return;
    }
    if (MoreMovesQueued(window)) return;
    ScrubTo(window, p.x, false, edit, table);
}

void OnRelease(HWND window, LPARAM lParam, EditHandle edit, FilterTable* table) {
    if (!g_previewPlayer || !g_previewPlayer->scrubbing) return;
    ScrubTo(window, PointOf(lParam).x, false, edit, table);
    EndDrag(window);
}

// Steps up to |steps| frames through the run, as that many arrow keys would,
// and shows where it stops. Only between loads, over a playable run.
void StepFrames(int steps, EditHandle edit, FilterTable* table) {
    PreviewCache* cache = g_previewCache;
    PreviewPlayer* player = g_previewPlayer;
    if (!cache || !player || cache->loading || !cache->playable || steps == 0) return;
    // Unsigned, so a target of -1 is out of range.
    const uint32_t first = static_cast<uint32_t>(cache->firstFrame);
    const uint32_t loaded = cache->loadedCount.load();
    int32_t target = player->currentFrame;
    for (int i = 0; i < (steps < 0 ? -steps : steps); ++i) {
        const int32_t next = static_cast<int32_t>(static_cast<uint32_t>(target) + (steps < 0 ? -1u : 1u));
        const uint32_t t = static_cast<uint32_t>(next);
        if (t < first || t >= first + loaded) break;
        target = next;
    }
    if (target == player->currentFrame) return;
    player->currentFrame = target;
    if (ShowFrame(target, g_previewPlayer, table, edit)) HearFrame(g_previewPlayer, target);
}

// Home and End: the run's first or last cached frame, during a load too.
void ShowRunEnd(bool last, EditHandle edit, FilterTable* table) {
    if (!HasCachedFrames()) return;
    const PreviewCache& cache = *g_previewCache;
    const uint32_t loaded = cache.loadedCount.load();
    const int32_t frame = static_cast<int32_t>(static_cast<uint32_t>(cache.firstFrame) + (last ? loaded - 1 : 0));
    NoteChosenByHand();
    if (SeekTo(frame, g_previewPlayer, table, edit)) HearFrame(g_previewPlayer, frame);
}

void OnCommand(HWND window, unsigned id, int hostFrame, EditHandle edit, FilterTable* table);

// Whether a key is down, as the messages this thread has taken say.
bool KeyHeld(int virtualKey) { return GetKeyState(virtualKey) < 0; }

// The command of a key of the marks, the shuttle and the clipboard, or 0.
// The marks' keys, J, K and L act without Ctrl; Ctrl+C copies.
unsigned CommandOfKey(unsigned key) {
    if (KeyHeld(VK_CONTROL)) return key == 'C' ? CMD_COPY_FRAME : 0;
    const bool shift = KeyHeld(VK_SHIFT);
    switch (key) {
    case 'I': return CMD_MARK_IN;
    case 'O': return CMD_MARK_OUT;
    case VK_DELETE: return CMD_MARKS_CLEAR;
    case 'J': return shift ? CMD_SHUTTLE_BACK_HALF : CMD_SHUTTLE_BACK;
    case 'K': return CMD_SHUTTLE_PAUSE;
    case 'L': return shift ? CMD_SHUTTLE_FORWARD_HALF : CMD_SHUTTLE_FORWARD;
    default: return 0;
    }
}

void OnKey(HWND window, WPARAM wParam, LPARAM lParam, int hostFrame, EditHandle edit, FilterTable* table) {
    const unsigned key = LOWORD(wParam);
    // K held with J or L steps a frame, as the arrows do (a held key steps on).
    if ((key == 'J' || key == 'L') && KeyHeld('K') && !KeyHeld(VK_CONTROL)) {
        StepFrames(key == 'J' ? -1 : 1, edit, table);
        return;
    }
    const bool repeated = (lParam & (LPARAM{1} << 30)) != 0;
    if (const unsigned id = CommandOfKey(key)) {
        // A held key does not press again: the shuttle does not speed up by itself.
        if (!repeated && Initialized()) OnCommand(window, id, hostFrame, edit, table);
        return;
    }
    switch (key) {
    case VK_LEFT: StepFrames(-1, edit, table); break;
    case VK_RIGHT: StepFrames(1, edit, table); break;
    case VK_HOME: ShowRunEnd(false, edit, table); break;
    case VK_END: ShowRunEnd(true, edit, table); break;
    case VK_SPACE:
        // A held key does not toggle again.
        if (!repeated && Initialized()) OnCommand(window, CMD_PLAY_PAUSE, hostFrame, edit, table);
        break;
    default: break;
    }
}

// One frame per notch: away from the user goes back, toward the user forward.
void OnWheel(WPARAM wParam, EditHandle edit, FilterTable* table) {
    if (!Initialized()) return;
    const int delta = GET_WHEEL_DELTA_WPARAM(wParam);
    // A part of a notch turned the other way is not taken back.
    if ((g_wheelRest < 0 && delta > 0) || (g_wheelRest > 0 && delta < 0)) g_wheelRest = 0;
    g_wheelRest += delta;
    const int notches = g_wheelRest / WHEEL_DELTA;
    g_wheelRest -= notches * WHEEL_DELTA;
    StepFrames(-notches, edit, table);
}

// The dialog changes the setting only: every load takes its limit from it.
void OnSettingsDialog(FilterTable* table) {
    DialogBoxParamA(static_cast<HINSTANCE>(table->instance), MAKEINTRESOURCEA(IDD_SETTINGS),
                    static_cast<HWND>(table->window), SettingsDialogProc, 0);
}

void OnViewSize(HWND window, unsigned id, int hostFrame, EditHandle edit, FilterTable* table) {
    g_settings.viewSize = static_cast<int32_t>(id - CMD_VIEW_FIRST);
    int width = 0, height = 0;
    if (g_previewCache) {
        width = g_previewCache->video->width;
        height = g_previewCache->video->height;
    }
    if (width == 0 || height == 0) Host(table).GetFilteredPixels(edit, hostFrame, nullptr, &width, &height);
    ResizeToViewSize(window, g_settings.viewSize, width, height);
    CheckMenuRadioItem(g_menu, CMD_VIEW_FIRST, CMD_VIEW_LAST, id, MF_BYCOMMAND);
}

void OnLoad(HWND window, int hostFrame, EditHandle edit, FilterTable* table) {
    PreviewCache* cache = g_previewCache;
    PreviewPlayer* player = g_previewPlayer;
    if (!cache || !player) return;
    if (player->playing) StopPlayback(player);
    if (cache->loading) return;  // a running load is neither restarted nor doubled

    // Every figure the host gives first, and nothing sized until then.
    const uint32_t quiesced = g_quiesced;
    int32_t start = hostFrame;
    int32_t count = -1;
    RunFigures figures;
    {
        const ReadingFigures reading;
        int selStart = 0, selEnd = 0;
        if (g_settings.playSelect && Host(table).GetSelection(edit, &selStart, &selEnd)) {
            start = selStart;
            count = selEnd - selStart;
        }
        figures = ReadRunFigures(table, edit);
    }
    // What a message handled in there may have done: freed or replaced the
    // records (exit, init), emptied the stores (file close).
    if (g_previewCache != cache || g_previewPlayer != player || g_quiesced != quiesced || cache->loading) return;
    EndDrag(window);  // a hand on the bar lets go of the run it held
    player->chosenDuringLoad = false;  // the new run's frames are shown as they come
    g_wheelRest = 0;  // a part of a notch belongs to the run it was turned in
    // The setting as it stands, whatever the stores hold: a limit changed in
    // the dialog without a project applies from this load on.
    cache->memoryLimit = LimitFromSettings();
    cache->compactFrames = g_settings.compactFrames;
    ClearView(*player);
    StartLoading(*cache, table, edit, figures, start, static_cast<uint32_t>(count));
    KeepMarksWithin(player, cache->firstFrame, cache->frameCount);  // the run it is to bring
    // A run that the memory setting leaves without a single picture, where
    // the project had frames to give: the user is told why, and what to set.
    const int32_t slot = cache->video->frameSize;
    if (cache->frameCount == 0 && count != 0 && start >= 0 && start < figures.frameCount && slot > 0 &&
        cache->memoryLimit < static_cast<uint64_t>(slot))
        ShowLimitHoldsNoFrame(window, static_cast<HINSTANCE>(table->instance), g_settings.useMemory,
                              MebibytesForOnePicture(slot));
}

// The frame shown is a frame of the run, in a slot of the store.
bool InRunShown(const PreviewCache& cache, const PreviewPlayer& player) {
    const uint32_t slot = static_cast<uint32_t>(player.currentFrame) - static_cast<uint32_t>(cache.firstFrame);
    return slot < cache.loadedCount.load() && slot < cache.video->capacity;
}

// The frame shown, to the clipboard as its slot holds it, at the cached
// size. Nothing without a frame of the run on the screen.
void CopySlot(HWND window) {
    const PreviewCache* cache = g_previewCache;
    const PreviewPlayer* player = g_previewPlayer;
    if (!cache || !player || !InRunShown(*cache, *player)) return;
    const VideoMemory& video = *cache->video;
    const uint32_t slot = static_cast<uint32_t>(player->currentFrame) - static_cast<uint32_t>(cache->firstFrame);
    if (video.frameSize <= 0) return;
    const unsigned char* pixels = cache->video->Picture(slot);
    if (pixels)
        CopyPictureToClipboard(window, pixels, video.width, video.height, static_cast<uint32_t>(video.frameSize));
}

// The frame as the host makes it, at its own size, to the clipboard: asked
// as the loader asks, its size first, then its pixels into a buffer of that
// size (padded to a DIB's rows after). False, with nothing copied, when the
// host gives no size a picture can have or the memory cannot be had. Only
// this call's own buffer is used after the host's calls, whatever a message
// handled inside them freed or moved.
bool CopyHostFrame(HWND window, int32_t frame, EditHandle edit, FilterTable* table) {
    int width = 0, height = 0;
    Host(table).GetFilteredPixels(edit, frame, nullptr, &width, &height);
    uint32_t bytes = 0;
    if (!PaddedPictureBytes(width, height, &bytes)) return false;
    // Zeroed: a host that writes nothing gives black, not stale memory.
    const std::unique_ptr<unsigned char[]> pixels(new (std::nothrow) unsigned char[bytes]());
    if (!pixels) return false;
    Host(table).GetFilteredPixels(edit, frame, pixels.get(), nullptr, nullptr);
    PadPictureRows(pixels.get(), width, height);
    CopyPictureToClipboard(window, pixels.get(), width, height, bytes);
    return true;
}

// The frame shown, to the clipboard: the host's own, at its size, as a user
// who copies a frame wants it; during a load (the host serves the loader
// then) or when the host gives none, the slot's, at the cached size. Nothing
// without a frame of the run on the screen.
void OnCopyFrame(HWND window, EditHandle edit, FilterTable* table) {
    const PreviewCache* cache = g_previewCache;
    const PreviewPlayer* player = g_previewPlayer;
    if (!cache || !player || !InRunShown(*cache, *player)) return;
    if (!cache->loading.load() && CopyHostFrame(window, player->currentFrame, edit, table)) return;
    CopySlot(window);  // the records read again: the host's calls may have changed them
}

// Marks at the frame shown, or none; the bar shows the range they leave.
void OnMarks(unsigned id, EditHandle edit, FilterTable* table) {
    if (id == CMD_MARKS_CLEAR) ClearMarks(g_previewPlayer);
    else SetMark(g_previewPlayer, id == CMD_MARK_IN);
    ShowCurrentFrame(g_previewPlayer, table, edit);
}

// The repeat commands: "repeat" turns repeating from the start on, or
// repeating of either kind off; "back and forth" turns it on, or back to
// repeating from the start.
void OnRepeat(HWND window, unsigned id) {
    if (id == CMD_LOOP) {
        g_settings.playLoop = !g_settings.playLoop;
        g_settings.playBounce = false;
    } else if (g_settings.playLoop && g_settings.playBounce) {
        g_settings.playBounce = false;
    } else {
        g_settings.playLoop = g_settings.playBounce = true;
    }
    MarkRepeat();
    DrawMenuBar(window);
}

void OnCommand(HWND window, unsigned id, int hostFrame, EditHandle edit, FilterTable* table) {
    // Group A: settings, whether or not a project is open.
    switch (id) {
    case CMD_PLAY_SELECTION:
        g_settings.playSelect = !g_settings.playSelect;
        SetMenuCheck(g_settings.playSelect, id);
        DrawMenuBar(window);
        break;
    case CMD_COMPACT_FRAMES:  // from the next load on, as the quality
        g_settings.compactFrames = !g_settings.compactFrames;
        SetMenuCheck(g_settings.compactFrames, id);
        DrawMenuBar(window);
        break;
    case CMD_LOOP:
    case CMD_BOUNCE: OnRepeat(window, id); break;
    // The marks and the frame shown act on the cached run, whatever the host
    // says of its project, as the arrow keys do.
    case CMD_MARK_IN:
    case CMD_MARK_OUT:
    case CMD_MARKS_CLEAR: OnMarks(id, edit, table); break;
    case CMD_COPY_FRAME: OnCopyFrame(window, edit, table); break;
    case CMD_MODE_VIDEO_AUDIO:
    case CMD_MODE_VIDEO:
    case CMD_MODE_AUDIO:
        g_settings.playMode = static_cast<int32_t>(id - CMD_MODE_FIRST);
        CheckMenuRadioItem(g_menu, CMD_MODE_FIRST, CMD_MODE_LAST, id, MF_BYCOMMAND);
        break;
    case CMD_QUALITY_FULL:
    case CMD_QUALITY_HALF:
    case CMD_QUALITY_QUARTER:
        g_settings.quality = QualityForCommand(id);
        if (g_previewCache) g_previewCache->qualityScale = g_settings.quality / 100.0;
        CheckMenuRadioItem(g_menu, CMD_QUALITY_FIRST, CMD_QUALITY_LAST, id, MF_BYCOMMAND);
        break;
    case CMD_SETTINGS: OnSettingsDialog(table); break;
    case CMD_INFORMATION:
        ShowInformation(window, static_cast<HINSTANCE>(table->instance));
        break;
    default:
        if (id >= CMD_VIEW_FIRST && id <= CMD_VIEW_LAST) OnViewSize(window, id, hostFrame, edit, table);
        break;
    }

    if (Host(table).IsEditing(edit) != 1) return;
    // Group B: only with a project open, and not inside a load's host call.
    if (g_readingFigures) return;
    // Play, stop and load take the focus first, and the records are read
    // after: the focus messages go through the host's procedure, and the exit
    // message may also have come inside a dialog that a command above opened.
    const bool shuttle = id >= CMD_SHUTTLE_BACK && id <= CMD_SHUTTLE_FORWARD_HALF;
    if (id == CMD_PLAY || id == BTN_PLAY || id == CMD_STOP || id == BTN_STOP || id == CMD_LOAD || id == BTN_READ ||
        id == CMD_PLAY_PAUSE || shuttle)
        SetFocus(window);
    PreviewCache* cache = g_previewCache;
    if (!cache || !g_previewPlayer) return;

    switch (id) {
    case CMD_PLAY:
    case BTN_PLAY:
        g_previewPlayer->chosenDuringLoad = false;  // the playback shows frames of its own
        if (cache->loading) {
            SendMessageA(window, WM_COMMAND, CMD_STOP, 0);
            SendMessageA(window, WM_COMMAND, CMD_PLAY, 0);
        } else {
            RunPlayback(g_previewPlayer, table, edit);
        }
        break;
    case CMD_SHUTTLE_BACK:
    case CMD_SHUTTLE_FORWARD:
    case CMD_SHUTTLE_BACK_HALF:
    case CMD_SHUTTLE_FORWARD_HALF: {
        // As the play command: a load ends first (its stop sent, as the stop
        // command), and what it loaded plays, from the frame shown. The frame
        // the shuttle leaves stays as that load's last messages come in,
        // during the playback or after it: a J or L that only changes the
        // speed of a playback running keeps what the one that started it set.
        if (!g_previewPlayer->playing) g_previewPlayer->chosenDuringLoad = false;
        if (cache->loading) {
            SendMessageA(window, WM_COMMAND, CMD_STOP, 0);
            if (g_previewPlayer) g_previewPlayer->chosenDuringLoad = true;
        }
        const bool back = id == CMD_SHUTTLE_BACK || id == CMD_SHUTTLE_BACK_HALF;
        const bool half = id == CMD_SHUTTLE_BACK_HALF || id == CMD_SHUTTLE_FORWARD_HALF;
        Shuttle(g_previewPlayer, table, edit, back ? -1 : 1, half);  // nothing while a load still runs
        break;
    }
    case CMD_SHUTTLE_PAUSE: PausePlayback(g_previewPlayer); break;
    case CMD_PLAY_PAUSE:
        // Space: as a player's, a pause where it is and a play on from there.
        // During a load it does what the play button does (the load ends,
        // and what it loaded plays from its start).
        if (cache->loading) {
            SendMessageA(window, WM_COMMAND, CMD_PLAY, 0);
        } else if (g_previewPlayer->playing) {
            PausePlayback(g_previewPlayer);
        } else {
            g_previewPlayer->chosenDuringLoad = false;
            PlayFromShown(g_previewPlayer, table, edit);
        }
        break;
    case CMD_STOP:
    case BTN_STOP:
        if (cache->loading) EndLoading(*cache);
        else StopPlayback(g_previewPlayer);
        break;
    case CMD_LOAD:
    case BTN_READ: OnLoad(window, hostFrame, edit, table); break;
    case CMD_RELEASE:
        Quiesce();  // nothing may still write or read the blocks
        EndDrag(window);
        cache->ReleaseFrameMemory();
        ShowNothingCached();
        break;
    default: break;
    }
}

// The frame shown stays as the last of a load's frames arrive: one the hand
// holds or chose during the load, and a playback's (the play and the shuttle
// end a load and play what it brought, while its last messages come in).
bool KeepsShownFrame(const PreviewPlayer& player) {
    return player.scrubbing || player.chosenDuringLoad || player.playing;
}

void OnLoadDone(EditHandle edit, FilterTable* table) {
    PreviewCache* cache = g_previewCache;
    // A load running now clears its flag before it posts its own completion, so
    // a completion seen while the flag is set is left over from an earlier
    // loader (one joined by stop, release, file close or exit) and must not
    // end this load.
    if (!cache || cache->loading) return;
    EndLoading(*cache);
    // A frame that stays (above) stays; else the run's first is shown.
    if (const PreviewPlayer* player = g_previewPlayer)
        ShowFrame(KeepsShownFrame(*player) ? player->currentFrame : cache->firstFrame, g_previewPlayer, table, edit);
}

}  // namespace

int QualityForCommand(unsigned id) {
    for (const QualityCommand& q : kQualityCommands)
        if (q.id == id) return q.percent;
    return 0;
}

int TAVELIN_CDECL FilterWindowProc(void* windowHandle, unsigned message, uintptr_t wParam, intptr_t lParam,
                                   EditHandle edit, FilterTable* table) {
    auto window = static_cast<HWND>(windowHandle);
    // The host's current frame, which the view-size and load commands use,
    // is asked for commands only. A host may handle queued messages inside
    // its services: asked for every message, it would run other messages in
    // the middle of our own drawing (its title's WM_SETTEXT and the caption's
    // repaint reach this hook), of a focus change, of a resize.
    const int hostFrame = message == WM_COMMAND ? Host(table).GetCurrentFrame(edit) : 0;
    switch (message) {
    case WM_SIZE:
        LayoutButtons(window);
        // The whole client, erased: a host whose class has no CS_HREDRAW or
        // CS_VREDRAW repaints only what a resize newly exposes, and the
        // picture moves and changes size with the window.
        InvalidateRect(window, nullptr, TRUE);
        break;
    case WM_PAINT:
    case HostMsgWindowChanged:
        if (Host(table).GetFrameCount(edit) > 0 && g_previewPlayer) ShowCurrentFrame(g_previewPlayer, table, edit);
        break;
    case WM_KEYDOWN: OnKey(window, wParam, lParam, hostFrame, edit, table); break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:  // the second press of a quick pair, in a host whose class has CS_DBLCLKS
        OnPress(window, lParam, edit, table);
        break;
    case WM_MOUSEMOVE: OnMouseMove(window, lParam, edit, table); break;
    case WM_LBUTTONUP: OnRelease(window, lParam, edit, table); break;
    case WM_CAPTURECHANGED:
        // Taken by another window: the drag ends there.
        if (reinterpret_cast<HWND>(lParam) != window) EndDrag(window);
        break;
    case WM_MOUSEWHEEL: OnWheel(wParam, edit, table); break;
    case WM_COMMAND:
        // Before init there is no menu, no cache and no settings to change;
        // after exit nothing would save them.
        if (Initialized()) OnCommand(window, LOWORD(wParam), hostFrame, edit, table);
        break;
    case WM_LOAD_PROGRESS:
        // Each frame as it arrives; a frame that stays (KeepsShownFrame)
        // stays, with the bar and the title brought up to date.
        if (const PreviewPlayer* player = g_previewPlayer)
            ShowFrame(KeepsShownFrame(*player) ? player->currentFrame : static_cast<int32_t>(wParam), g_previewPlayer,
                      table, edit);
        break;
    case WM_LOAD_DONE: OnLoadDone(edit, table); break;
    case HostMsgFileClose: OnFileClose(window, table); break;
    case HostMsgInit: OnInit(window, table); break;
    case HostMsgExit: OnExit(window, table); break;
    default: break;
    }
    return 0;
}
