// What the plug-in opens of the system's objects, as its platform layer
// counts it (cache/os_objects.h; Wine's process handle count reads 0 whatever
// is open): after every way a playback ends, and after a load, a stop, a
// release and an exit, nothing is left open but what the stores hold. The
// pictures take the section path, so that sections and views count too.
#include "cache/os_objects.h"
#include "cache/preview_cache.h"
#include "host/standin_host.h"
#include "host_api/plugin_window.h"
#include "playback/platform.h"
#include "playback/playback_observer.h"
#include "playback/player.h"
#include "plugin/entry.h"
#include "plugin/resource_ids.h"
#include "plugin/window.h"
#include "tests/wine/section_support.h"
#include "tests/wine/storm_support.h"
#include "tests/wine/wait_paths.h"
#include "tests/wine/wine_test.h"

#include <windows.h>

#include <algorithm>
#include <string>

using standin::Project;
using standin::StandinHost;

namespace {

// A short run of small pictures, cached at 84 x 64: 16128-byte slots. The
// default 4 MiB of pictures is refused as one block and taken as a section;
// the sound (2 x 1470 samples a frame) stays a block.
constexpr int kRunFrames = 12;
Project ShortProject() {
    Project p;
    p.frameCount = kRunFrames;
    p.width = 80;
    p.height = 60;
    p.videoRate = 60;
    return p;
}
constexpr size_t kLargestBlock = 2u << 20;

const char* const kKindNames[kOsObjectKinds] = {"timers",          "threads", "sections", "views", "GDI objects",
                                                "device contexts", "blocks",  "sound devices"};

// How many of each kind are open.
struct Open {
    int64_t count[kOsObjectKinds] = {};
    int64_t& operator[](OsObject kind) { return count[static_cast<size_t>(kind)]; }
};

Open OpenNow() {
    Open now;
    for (size_t i = 0; i < kOsObjectKinds; ++i) now.count[i] = OpenCount(static_cast<OsObject>(i));
    return now;
}

// A run as this test's stores hold it: the pictures' section with `views`
// of its windows, the sound's block, and `threads` loaders.
Open HeldRun(int views, int threads = 0) {
    Open held;
    held[OsObject::Section] = 1;
    held[OsObject::Block] = 1;
    held[OsObject::View] = views;
    held[OsObject::Thread] = threads;
    return held;
}

// With the player's sound device, which it keeps from its first sound until
// the run's memory goes (release, close, exit), when the system has one, and
// the thread that feeds it.
Open AndTheSound(Open held) {
    const PreviewPlayer* player = g_previewPlayer;
    held[OsObject::SoundDevice] = player && player->sound.device ? 1 : 0;
    held[OsObject::Thread] += player && player->sound.feeder ? 1 : 0;
    return held;
}

// What the cache holds now: its loader's thread, its sections, the views of
// their windows.
Open HeldByTheStores() {
    const PreviewCache* cache = g_previewCache;
    if (!cache) return Open{};
    Open held;
    for (const MemoryBlock* block : {&cache->video->block, &cache->audio->block}) {
        held[OsObject::Section] += block->section != nullptr;
        held[OsObject::Block] += block->base != nullptr;
        for (const MappedWindow& window : block->windows) held[OsObject::View] += window.view != nullptr;
    }
    held[OsObject::Thread] = cache->loaderThread ? 1 : 0;
    return AndTheSound(held);
}

// Empty when exactly `held` is open beyond `base` of every kind; else what is not.
std::string OpenBeyond(const Open& base, const Open& held) {
    const Open now = OpenNow();
    std::string wrong;
    for (size_t i = 0; i < kOsObjectKinds; ++i)
        if (now.count[i] - base.count[i] != held.count[i])
            wrong += std::string(wrong.empty() ? "" : "; ") + kKindNames[i] + ": " +
                     std::to_string(now.count[i] - base.count[i]) + " open, want " + std::to_string(held.count[i]);
    return wrong;
}

// --- The ways a playback ends ---------------------------------------------------------

enum class Ending { ItsEnd, Stop, Quit, ExitInAWait, WindowDestroyed, NestedPlay, Release, FileClose, Load };

struct EndingCase {
    const char* what;
    Ending ending;
    bool keepsTheRun;  // the run's section and the window thread's view stay held
};

const EndingCase kEndings[] = {
    {"its end", Ending::ItsEnd, true},
    {"stop", Ending::Stop, true},
    {"the host's quit message", Ending::Quit, true},
    {"HostMsgExit inside a wait", Ending::ExitInAWait, false},
    {"the window destroyed inside a wait, then the host's quit", Ending::WindowDestroyed, false},
    {"a nested play, then a stop of it", Ending::NestedPlay, true},
    {"release", Ending::Release, false},
    {"HostMsgFileClose", Ending::FileClose, false},
    {"a load", Ending::Load, true},
};

// The turn at which the ending is posted, from inside the play loop.
constexpr int kEndAtTurn = 3;

// What the play loop's observer sees, and the window whose procedure ends
// the playback: the observer posts to it, so that the ending runs inside the
// loop's wait, where a host's own message would.
struct Watch {
    StandinHost* host = nullptr;
    HWND inside = nullptr;
    Ending ending = Ending::ItsEnd;
    Open base;
    int turns = 0;
    bool inNested = false;
    int nestedTurns = 0;
    int64_t peakTimers = 0;
    int64_t drawingLeftOpen = 0;  // brushes, pens and DCs open at the end of a turn
};
Watch g_watch;

void OnTurn(const PlaybackTurn&) {
    Watch& w = g_watch;
    ++w.turns;
    Open now = OpenNow();
    w.peakTimers = std::max(w.peakTimers, now[OsObject::Timer] - w.base[OsObject::Timer]);
    w.drawingLeftOpen = std::max(w.drawingLeftOpen, now[OsObject::GdiObject] - w.base[OsObject::GdiObject] +
                                                        now[OsObject::DeviceContext] - w.base[OsObject::DeviceContext]);
    // The nested playback loops as the outer one does; a stop at its second
    // turn ends it, and the outer one with it.
    if (w.inNested && ++w.nestedTurns == 2)
        PostMessageA(static_cast<HWND>(g_previewPlayer->window), WM_COMMAND, CMD_STOP, 0);
    if (w.turns == kEndAtTurn && w.ending != Ending::ItsEnd) PostMessageA(w.inside, WM_APP, 0, 0);
}

LRESULT CALLBACK InsideProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_APP) return DefWindowProcA(hwnd, message, wParam, lParam);
    StandinHost& host = *g_watch.host;
    switch (g_watch.ending) {
    case Ending::ItsEnd: break;
    case Ending::Stop: host.SendCommand(CMD_STOP); break;
    case Ending::Quit: PostQuitMessage(7); break;
    case Ending::ExitInAWait: host.SendExit(); break;
    case Ending::WindowDestroyed:
        // As a host's main window closing takes its children with it and ends the host's loop.
        DestroyWindow(host.Window());
        PostQuitMessage(0);
        break;
    case Ending::NestedPlay:
        g_watch.inNested = true;
        host.SendCommand(CMD_PLAY);
        g_watch.inNested = false;
        break;
    case Ending::Release: host.SendCommand(CMD_RELEASE); break;
    case Ending::FileClose: host.SendFileClose(); break;
    case Ending::Load: host.SendCommand(CMD_LOAD); break;
    }
    return 0;
}

HWND CreateInsideWindow() { return wine_test::MessageOnlyWindow(InsideProc, "TavelinInsideThePlayLoop"); }

}  // namespace

WINE_TEST_ON_EACH_WAIT(EveryWayAPlaybackEndsClosesItsTimerAndLeavesOnlyTheRunOpen) {
    const bool onTimer = WaitsOnTimer();
    // The system's own sound device, whose back-end counts what it opens.
    const sound_support::UsingDevice device(sound_support::SystemDevice());
    for (const EndingCase& c : kEndings) {
        wine_test::Note note(c.what);
        const Open base = OpenNow();
        const uint32_t gdiBefore = OpenedCount(OsObject::GdiObject);
        const uint32_t dcsBefore = OpenedCount(OsObject::DeviceContext);
        {
            StandinHost host(ShortProject());
            host.Attach(GetFilterTableRecord());
            const section_support::BlocksRefusedAbove refused(kLargestBlock);
            REQUIRE(host.Start());
            REQUIRE(storm::LoadRun(host));
            REQUIRE(g_previewCache->video->block.section != nullptr);
            CHECK_EQ(OpenBeyond(base, HeldRun(1)), std::string());
            // Only the ending can end a looping playback.
            if (c.ending != Ending::ItsEnd) host.SendCommand(CMD_LOOP);
            const HWND window = host.Window();

            g_watch = Watch{};
            g_watch.host = &host;
            g_watch.inside = CreateInsideWindow();
            g_watch.ending = c.ending;
            g_watch.base = base;
            g_playbackObserver = OnTurn;
            host.SendCommand(CMD_PLAY);  // returns once the playback has ended
            g_playbackObserver = nullptr;
            DestroyWindow(g_watch.inside);
            CHECK(g_watch.turns >= (c.ending == Ending::ItsEnd ? kRunFrames : kEndAtTurn));
            if (c.ending == Ending::NestedPlay) CHECK(g_watch.nestedTurns >= 2);
            host.Pump();  // takes the quit, as the host's own loop does
            if (c.ending == Ending::Load) {
                CHECK(host.PumpUntil(storm::LoadFinished, standin::kDefaultWaitMs, "the load to end"));
                CHECK(host.PumpUntilMessage(WM_LOAD_DONE, 2));
            }
            if (c.ending == Ending::WindowDestroyed) {
                CHECK(host.Window() == nullptr);
                // The host exits after its window is gone: the hook is all it can call.
                FilterWindowProc(window, HostMsgExit, 0, 0, host.Edit(), host.Table());
            }

            CHECK_EQ(OpenBeyond(base, c.keepsTheRun ? AndTheSound(HeldRun(1)) : Open{}), std::string());
            if (c.keepsTheRun && OpenedCount(OsObject::SoundDevice) > 0) CHECK(g_previewPlayer->sound.device != nullptr);
            // Exactly what the stores and the player hold, and nothing of it opened twice.
            CHECK_EQ(OpenBeyond(base, HeldByTheStores()), std::string());
            // The loop's own wait was open while it ran, a nested one's beside it.
            CHECK_EQ(g_watch.peakTimers, !onTimer ? 0 : c.ending == Ending::NestedPlay ? 2 : 1);
            // It drew, and gave back what it drew with.
            CHECK(OpenedCount(OsObject::GdiObject) > gdiBefore);
            CHECK(OpenedCount(OsObject::DeviceContext) > dcsBefore);
            CHECK_EQ(g_watch.drawingLeftOpen, int64_t{0});
            if (g_previewCache) host.SendExit();
        }
        CHECK_EQ(OpenBeyond(base, Open{}), std::string());
    }
}

// A load held before frame 3 holds its thread, the section and two views: the
// window thread's (it has shown frames 0 to 2) and the loader's (it maps slot
// 3 before it asks for the picture). A stop joins the thread, and the loader
// has unmapped its view on its way out; a release gives the section back.
WINE_TEST(ALoadAStopAReleaseAndAnExitLeaveOpenOnlyWhatTheStoresHold) {
    const Open base = OpenNow();
    {
        StandinHost host(ShortProject());
        host.Attach(GetFilterTableRecord());
        const section_support::BlocksRefusedAbove refused(kLargestBlock);
        REQUIRE(host.Start());
        CHECK_EQ(OpenBeyond(base, Open{}), std::string());

        PreviewCache* const cache = g_previewCache;
        host.HoldPicturesFrom(3, [cache] { return !cache->loading.load(); });
        host.SendCommand(CMD_LOAD);
        REQUIRE(host.PumpUntilHeld());
        {
            wine_test::Note note("a load held before frame 3");
            CHECK_EQ(OpenBeyond(base, HeldRun(2, 1)), std::string());
            CHECK_EQ(OpenBeyond(base, HeldByTheStores()), std::string());
        }
        host.SendCommand(CMD_STOP);
        host.Pump();  // its late completion
        {
            wine_test::Note note("the load stopped");
            CHECK(cache->playable);
            CHECK_EQ(OpenBeyond(base, HeldRun(1)), std::string());
            CHECK_EQ(OpenBeyond(base, HeldByTheStores()), std::string());
        }
        host.OpenGate();
        REQUIRE(storm::LoadRun(host));
        {
            wine_test::Note note("a whole load into the section held");
            CHECK_EQ(OpenBeyond(base, HeldRun(1)), std::string());
        }
        host.SendCommand(CMD_RELEASE);
        {
            wine_test::Note note("released");
            CHECK_EQ(OpenBeyond(base, Open{}), std::string());
        }
        REQUIRE(storm::LoadRun(host));
        host.SendExit();
        {
            wine_test::Note note("a load, then the exit");
            CHECK_EQ(OpenBeyond(base, Open{}), std::string());
        }
    }
    CHECK_EQ(OpenBeyond(base, Open{}), std::string());
}
