// The display in a real window: pictures, bar, clearing, title and a real
// playback, read back from the screen. The plug-in's code is linked in and
// driven through the stand-in host.
#include "tests/wine/wait_paths.h"
#include "tests/wine/wine_test.h"

#include "cache/preview_cache.h"
#include "host/standin_host.h"
#include "host_api/plugin_window.h"
#include "playback/display.h"
#include "playback/platform.h"
#include "playback/playback_observer.h"
#include "playback/player.h"
#include "playback/view_geometry.h"
#include "plugin/resource_ids.h"
#include "plugin/entry.h"
#include "plugin/settings.h"
#include "plugin/window.h"

#include <windows.h>
#include <mmsystem.h>

#include <string>
#include <vector>

namespace {

using standin::Bgr;

constexpr int kFirst = 20;
constexpr int kRun = 10;
constexpr int kProjectFrames = 30;

standin::Project ShortProject() {
    standin::Project project;
    project.frameCount = kProjectFrames;  // from the cursor at 20, a run of 10 frames
    project.cursor = kFirst;
    project.width = 320;
    project.height = 240;
    return project;
}

Bgr Face() {
    const COLORREF c = GetSysColor(COLOR_BTNFACE);
    return Bgr{GetBValue(c), GetGValue(c), GetRValue(c)};
}

// Starts the host and loads the run; false if anything is missing.
bool StartLoaded(standin::StandinHost& host) {
    host.Attach(GetFilterTableRecord());
    if (!host.Start()) return false;
    host.SendCommand(CMD_VIEW_FIRST + 4);  // "640x480": a 640 x 512 client
    host.Pump();
    host.SendCommand(CMD_LOAD);
    if (!host.PumpUntil([] { return g_previewCache && !g_previewCache->loading && g_previewCache->playable; },
                        standin::kDefaultWaitMs, "the load"))
        return false;
    host.PumpFor(50);  // let the repaints after the resize and the load settle
    return g_previewCache->firstFrame == kFirst && g_previewCache->loadedCount == static_cast<uint32_t>(kRun);
}

WINE_TEST(ResizeAsksForTheViewsClientSize) {
    standin::StandinHost host(ShortProject());
    REQUIRE(StartLoaded(host));
    const SIZE client = host.ClientSize();
    CHECK_EQ(client.cx, 640L);
    CHECK_EQ(client.cy, 512L);
    // Fitting leaves the window as it is.
    host.SendCommand(CMD_VIEW_FIRST + kViewFit);
    host.Pump();
    CHECK_EQ(host.ClientSize().cx, 640L);
    CHECK_EQ(host.ClientSize().cy, 512L);
}

WINE_TEST(FramePixelsLandInTheViewRect) {
    standin::StandinHost host(ShortProject());
    REQUIRE(StartLoaded(host));
    PreviewPlayer* player = g_previewPlayer;
    const VideoMemory& video = *g_previewCache->video;
    const int frame = kFirst + 3;
    const Bgr face = Face();

    for (int view : {2, 1, 4, 6, kViewFit, 8}) {
        wine_test::Note note("view " + std::to_string(view));
        g_settings.viewSize = view;  // without a resize: the 640 x 512 client stays
        ClearView(*player);
        REQUIRE(ShowFrame(frame, player, host.Table(), host.Edit()));
        const ViewRect r = ComputeViewRect(*player);
        if (view == 2) {
            // At 100% the blit copies 1:1: every sampled pixel is the cached one
            // (rows stored bottom-up, so screen row y is stored row height - 1 - y).
            CHECK_EQ(r.width, video.width);
            CHECK_EQ(r.height, video.height);
            const unsigned char* image = video.FrameAt(frame - kFirst);
            for (int y = 0; y < r.height; y += 23)
                for (int x = 0; x < r.width; x += 29) {
                    const unsigned char* p = image + ((video.height - 1 - y) * video.width + x) * 3;
                    wine_test::Note at("x " + std::to_string(x) + " y " + std::to_string(y));
                    CHECK_EQ(host.ClientPixel(r.left + x, r.top + y), (Bgr{p[0], p[1], p[2]}));
                }
        }
        // Every pixel of a coded frame carries the frame in red: the rect's
        // inner corners are picture, the pixels just outside are not.
        const int right = r.left + r.width - 1;
        const int bottom = r.top + r.height - 1;
        const int visibleLeft = r.left < 0 ? 0 : r.left;
        const int visibleTop = r.top < 0 ? 0 : r.top;
        const int lastColumn = host.ClientSize().cx - 1;
        const int lastVideoRow = host.ClientSize().cy - kBandHeight - 1;
        const int visibleRight = right > lastColumn ? lastColumn : right;
        const int visibleBottom = bottom > lastVideoRow ? lastVideoRow : bottom;
        for (POINT p : {POINT{visibleLeft, visibleTop}, POINT{visibleRight, visibleTop}, POINT{visibleLeft, visibleBottom},
                        POINT{visibleRight, visibleBottom}}) {
            wine_test::Note at("inside at " + std::to_string(p.x) + "," + std::to_string(p.y));
            CHECK_EQ(static_cast<int>(host.ClientPixel(p.x, p.y).r), frame);
        }
        if (r.left > 0) CHECK_EQ(host.ClientPixel(r.left - 1, visibleTop), face);
        if (r.top > 0) CHECK_EQ(host.ClientPixel(visibleLeft, r.top - 1), face);
        if (right < lastColumn) CHECK_EQ(host.ClientPixel(right + 1, visibleBottom), face);
        if (bottom < lastVideoRow) CHECK_EQ(host.ClientPixel(visibleRight, bottom + 1), face);
    }
}

// The user drags the window's frame: a host whose class has no CS_HREDRAW
// or CS_VREDRAW gets only the newly exposed part repainted by the system, and
// one without a background brush gets nothing erased. After each resize,
// every pixel of the video area is the picture or, around it, the button
// face: nothing of an older picture stays.
WINE_TEST(AfterEachResizeTheVideoAreaHoldsOnlyThePictureAndItsMargins) {
    struct Class {
        const char* what;
        UINT style;
        bool brush;
    };
    const Class classes[] = {
        {"a class that does not redraw on resizes", 0, true},
        {"a class that redraws on resizes", CS_HREDRAW | CS_VREDRAW, true},
        {"a class that does not redraw and has no background brush", 0, false},
    };
    for (const Class& c : classes) {
        wine_test::Note note(c.what);
        standin::StandinHost host(ShortProject());
        host.SetClassStyle(c.style);
        host.SetClassBackground(c.brush);
        REQUIRE(StartLoaded(host));
        host.SendCommand(CMD_VIEW_WINDOW);  // the picture fits whatever size the window takes
        const Bgr face = Face();
        const SIZE sizes[] = {{900, 400}, {400, 600}, {300, 200}, {700, 700}};  // grown, taller, shrunk, both
        for (const SIZE& size : sizes) {
            wine_test::Note at(std::to_string(size.cx) + " x " + std::to_string(size.cy));
            host.ResizeClient(size.cx, size.cy);
            host.Pump();
            const standin::Image image = host.CaptureClient();
            REQUIRE(image.width == size.cx && image.height == size.cy);
            const ViewRect r = ComputeViewRect(*g_previewPlayer);
            int wrong = 0;
            std::string first;
            for (int y = 0; y < image.height - kBandHeight; ++y)
                for (int x = 0; x < image.width; ++x) {
                    const bool inside = x >= r.left && x < r.left + r.width && y >= r.top && y < r.top + r.height;
                    const Bgr got = image.At(x, y);
                    const bool right = inside ? got.r == kFirst : got == face;
                    if (right) continue;
                    if (!wrong++)
                        first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") " + standin::ToString(got) +
                                (inside ? " inside the picture" : " in the margin");
                }
            CHECK_EQ(wrong, 0);
            if (wrong) std::printf("  first wrong pixel: %s\n", first.c_str());
        }
    }
}

WINE_TEST(BarShowsTheCachedRangeAndTheFrame) {
    standin::StandinHost host(ShortProject());
    REQUIRE(StartLoaded(host));
    PreviewPlayer* player = g_previewPlayer;
    const SIZE client = host.ClientSize();
    const Bgr face = Face();
    const Bgr green{0, 255, 0};
    const Bgr red{0, 0, 255};

    for (int frame : {kFirst, kFirst + 7, kFirst + kRun - 1, 2}) {
        wine_test::Note note("frame " + std::to_string(frame));
        DrawPositionBar(*player, frame, kProjectFrames);
        const BarColumns c = ComputeBarColumns(kFirst, kRun, frame, kProjectFrames, client.cx);
        int mismatches = 0;
        for (int row = client.cy - 2; row < client.cy; ++row)
            for (int x = 0; x < client.cx; ++x) {
                const Bgr want = x == c.xp ? red : (x >= c.x1 && x <= c.x2 - 2) ? green : face;
                const Bgr got = host.ClientPixel(x, row);
                if (got != want && ++mismatches <= 5) {
                    wine_test::Note at("column " + std::to_string(x) + " row " + std::to_string(row));
                    CHECK_EQ(got, want);
                }
            }
        CHECK_EQ(mismatches, 0);
    }
}

WINE_TEST(ClearViewLeavesTheButtonRows) {
    standin::StandinHost host(ShortProject());
    REQUIRE(StartLoaded(host));
    PreviewPlayer* player = g_previewPlayer;
    const SIZE client = host.ClientSize();
    const int h = client.cy;
    REQUIRE(ShowFrame(kFirst, player, host.Table(), host.Edit()));
    DrawPositionBar(*player, kFirst, kProjectFrames);

    // Mark the band's button rows left of the buttons, then clear.
    const Bgr mark{255, 0, 255};
    HDC dc = GetDC(host.Window());
    HBRUSH brush = CreateSolidBrush(RGB(mark.r, mark.g, mark.b));
    RECT band{0, h - 32, 200, h - 2};
    FillRect(dc, &band, brush);
    DeleteObject(brush);
    ReleaseDC(host.Window(), dc);

    ClearView(*player);
    const Bgr face = Face();
    struct Probe {
        int x, y;
        bool cleared;
    };
    const Probe probes[] = {
        {0, 0, true},          {client.cx - 1, 0, true},   {320, h / 2, true},     {0, h - 33, true},
        {client.cx - 1, h - 33, true}, {0, h - 32, false}, {100, h - 20, false}, {199, h - 5, false},
        {199, h - 4, true},    {199, h - 3, true},  // the marked range's rows, below the buttons, go with the bar
        {0, h - 2, true},      {client.cx - 1, h - 1, true}, {kFirst, h - 1, true},
    };
    for (const Probe& p : probes) {
        wine_test::Note at("at " + std::to_string(p.x) + "," + std::to_string(p.y));
        CHECK_EQ(host.ClientPixel(p.x, p.y), p.cleared ? face : mark);
    }
}

WINE_TEST(TitleDuringAndAfterALoad) {
    standin::StandinHost host(ShortProject());
    host.Attach(GetFilterTableRecord());
    REQUIRE(host.Start());
    host.HoldPicturesFrom(kFirst + 2);  // the load runs until the test has read the title
    host.SendCommand(CMD_LOAD);
    REQUIRE(host.PumpUntilHeld());
    // Frame, count, then the progress: two frames loaded, the second one shown.
    CHECK_EQ(host.Title(), std::string("Tavelin [00:00:00.70] [22/30] [2/10]"));
    host.OpenGate();
    CHECK(host.PumpUntil([] { return g_previewCache && !g_previewCache->loading && g_previewCache->playable; },
                         standin::kDefaultWaitMs, "the load"));
    host.PumpUntilMessage(WM_LOAD_DONE);  // the completion shows the first frame
    host.Pump();
    CHECK_EQ(host.Title(), std::string("Tavelin [00:00:00.66] [21/30]"));
}

// Time codes worked out in double precision, written out here rather than
// recomputed. A 32-bit host may leave its x87 unit at 24, 53 or 64 bits; the
// code shown must not depend on it (at 64 bits, x87 arithmetic shows 01.20,
// 02.09 and 03.40 for the first, second and fourth).
WINE_TEST(TimeCodesDoNotDependOnTheHostsX87Precision) {
    struct Case {
        int frame;
        int rate, scale;
        const char* code;
    } cases[] = {
        {36, 30, 1, "00:00:01.19"},   {63, 30, 1, "00:00:02.10"},   {99, 30, 1, "00:00:03.29"},
        {102, 30, 1, "00:00:03.39"},  {1234, 30, 1, "00:00:41.13"}, {107892, 30000, 1001, "00:59:59.99"},
    };
    standin::Project project = ShortProject();
    project.width = 32;
    project.height = 24;
    standin::StandinHost host(project);
    host.Attach(GetFilterTableRecord());
    REQUIRE(host.Start());
    for (int precision : {0, 24, 53, 64}) {
        host.SetHookCalls(standin::HookCalls{precision, 0});
        for (const Case& c : cases) {
            wine_test::Note note("frame " + std::to_string(c.frame) + " at " + std::to_string(c.rate) + "/" +
                                 std::to_string(c.scale) + ", x87 at " + std::to_string(precision) + " bits");
            host.UpdateProject([&](standin::Project& p) {
                p.frameCount = c.frame + 2;  // a run of two frames from the cursor
                p.cursor = c.frame;
                p.videoRate = c.rate;
                p.videoScale = c.scale;
            });
            const int done = host.MessageCount(WM_LOAD_DONE);
            host.SendCommand(CMD_LOAD);
            CHECK(host.PumpUntilMessage(WM_LOAD_DONE, done + 1));  // its handling shows the run's first frame
            CHECK_EQ(host.Title(), "Tavelin [" + std::string(c.code) + "] [" + std::to_string(c.frame + 1) + "/" +
                                       std::to_string(c.frame + 2) + "]");
        }
        // The information box's sizes go through the C run-time's "%.2f", run
        // inside the hook at the host's precision too: 4 MiB of pictures and
        // 1387 slots of 2940 samples behind the header, 8155652 bytes.
        std::string text;
        host.OnDialog([&](standin::Dialog& d) {
            text = d.Text();
            d.Press(IDOK);
        });
        host.SendCommand(CMD_INFORMATION);
        CHECK_EQ(text, wine_test::Ansi("映像メモリ\t4.00 MB\n音声メモリ\t7.78 MB\nプレビュー\t2 フレーム"));
    }
}

// The client's video area filled with one colour, as a test paints it.
void FillVideoArea(HWND window, Bgr colour) {
    RECT client;
    GetClientRect(window, &client);
    client.bottom -= kBandHeight;
    HDC dc = GetDC(window);
    HBRUSH brush = CreateSolidBrush(RGB(colour.r, colour.g, colour.b));
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    ReleaseDC(window, dc);
}

// Pixels of the video area that belong to a picture of the run: a coded
// frame carries its number in red, and no other colour drawn here does.
int RunPixels(const standin::Image& image) {
    int found = 0;
    for (int y = 0; y < image.height - kBandHeight; ++y)
        for (int x = 0; x < image.width; ++x) {
            const int red = image.At(x, y).r;
            if (red >= kFirst && red < kFirst + kRun) ++found;
        }
    return found;
}

// The host's project vanished without HostMsgFileClose, the run still
// cached: the host reports no frames, and a repaint draws nothing of a
// picture from a project that is gone. Once the project is back, the same
// repaint draws the frame again.
WINE_TEST(ARepaintAfterTheProjectVanishedDrawsNothingOfTheRun) {
    standin::StandinHost host(ShortProject());
    REQUIRE(StartLoaded(host));
    const standin::Project project = host.GetProject();
    struct Vanish {
        const char* what;
        void (*apply)(standin::Project&);
    } vanishes[] = {
        {"the project closed", [](standin::Project& p) { p.open = false; }},
        {"no frames left", [](standin::Project& p) { p.frameCount = 0; }},
        {"a negative frame count", [](standin::Project& p) { p.frameCount = -1; }},
    };
    struct Repaint {
        const char* what;
        void (*run)(standin::StandinHost&);
    } repaints[] = {
        // Not erased first: only what the hook draws covers the mark.
        {"WM_PAINT", [](standin::StandinHost& h) {
             InvalidateRect(h.Window(), nullptr, FALSE);
             UpdateWindow(h.Window());
         }},
        {"HostMsgWindowChanged", [](standin::StandinHost& h) { h.SendWindowChanged(); }},
    };
    const Bgr mark{200, 0, 200};
    for (const Vanish& vanish : vanishes)
        for (const Repaint& repaint : repaints) {
            wine_test::Note note(std::string(vanish.what) + ", then " + repaint.what);
            host.UpdateProject(vanish.apply);
            FillVideoArea(host.Window(), mark);
            repaint.run(host);
            const standin::Image gone = host.CaptureClient();
            REQUIRE(!gone.Empty());
            CHECK_EQ(RunPixels(gone), 0);
            CHECK_EQ(gone.At(gone.width / 2, (gone.height - kBandHeight) / 2), mark);
            CHECK(g_previewCache->playable);  // the run is still cached

            host.SetProject(project);
            FillVideoArea(host.Window(), mark);
            repaint.run(host);
            CHECK(RunPixels(host.CaptureClient()) > 0);
        }
}

std::vector<PlaybackTurn>* g_turns = nullptr;
void RecordTurn(const PlaybackTurn& turn) { g_turns->push_back(turn); }

WINE_TIMED_TEST_ON_EACH_WAIT(PlaybackEndsShowingTheFirstFrame) {
    standin::StandinHost host(ShortProject());
    REQUIRE(StartLoaded(host));
    std::vector<PlaybackTurn> turns;
    g_turns = &turns;
    g_playbackObserver = RecordTurn;
    const DWORD before = timeGetTime();
    host.SendCommand(CMD_PLAY);  // returns when playback has ended
    const DWORD length = timeGetTime() - before;
    g_playbackObserver = nullptr;
    g_turns = nullptr;

    PreviewPlayer* player = g_previewPlayer;
    CHECK(!player->playing);
    CHECK_EQ(player->currentFrame, kFirst);
    CHECK_EQ(host.Title(), std::string("Tavelin [00:00:00.66] [21/30]"));
    const ViewRect r = ComputeViewRect(*player);
    CHECK_EQ(static_cast<int>(host.ClientPixel(r.left + r.width / 2, r.top + r.height / 2).r), kFirst);

    // One turn per frame, the first included, each led by the sound.
    REQUIRE(turns.size() == static_cast<size_t>(kRun));
    int drawn = 0;
    for (size_t i = 0; i < turns.size(); ++i) {
        wine_test::Note note("turn " + std::to_string(i));
        CHECK_EQ(turns[i].frame, kFirst + static_cast<int>(i));
        CHECK(turns[i].bySound);
        if (turns[i].drew) ++drawn;
    }
    CHECK(turns.front().drew);
    // A pass lasts the run's ten periods at least (333 ms at 30 fps).
    CHECK(length >= 333);
    std::printf("  playback: %d of %d frames drawn, %lu ms for %d periods of 33.3 ms\n", drawn, kRun,
                static_cast<unsigned long>(length), kRun);
}


// Wine grants the high-resolution timer, as Windows 10 1803 and later do: it
// is the path a playback takes here, unless a test forces the polling. (That
// each playback closes its timer on every way out: os_objects_test.)
WINE_TEST(PlaybackWaitsOnTheHighResolutionTimer) {
    CHECK(WaitsOnTimer());
    PlaybackWait wait = OpenPlaybackWait();
    CHECK(wait.timer != nullptr);
    ClosePlaybackWait(wait);
    {
        const wait_paths::Forced forced(true);
        CHECK(!WaitsOnTimer());
        PlaybackWait polling = OpenPlaybackWait();
        CHECK(polling.timer == nullptr);
        ClosePlaybackWait(polling);
    }
    CHECK(WaitsOnTimer());
}

// A message posted while the player sleeps is handled when it comes, not at
// the end of the wait, and the wait still lasts its length.
LRESULT CALLBACK NoteArrival(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) {
        *reinterpret_cast<DWORD*>(GetWindowLongPtrA(window, GWLP_USERDATA)) = timeGetTime();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

DWORD WINAPI PostAfter30Ms(void* window) {
    Sleep(30);
    PostMessageA(static_cast<HWND>(window), WM_APP, 0, 0);
    return 0;
}

WINE_TIMED_TEST_ON_EACH_WAIT(AWaitHandlesAMessageWhenItComesAndLastsItsLength) {
    HWND window = wine_test::MessageOnlyWindow(NoteArrival, "TavelinWaitProbe");
    REQUIRE(window != nullptr);
    DWORD arrived = 0;
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&arrived));
    PlaybackWait wait = OpenPlaybackWait();
    const DWORD start = timeGetTime();
    HANDLE poster = CreateThread(nullptr, 0, PostAfter30Ms, window, 0, nullptr);
    CHECK(WaitPumpingMessages(wait, 200));
    const DWORD length = timeGetTime() - start;
    WaitForSingleObject(poster, INFINITE);
    CloseHandle(poster);
    ClosePlaybackWait(wait);
    DestroyWindow(window);
    CHECK(arrived != 0);
    CHECK(arrived - start < 100);  // posted at 30 ms: long before the wait's end
    CHECK(length >= 200);
    CHECK(length < 250);
    std::printf("  a 200 ms wait lasted %lu ms; a message posted at 30 ms was handled at %lu ms\n",
                static_cast<unsigned long>(length), static_cast<unsigned long>(arrived - start));
}

}  // namespace
