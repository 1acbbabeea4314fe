// A quality change on a held section: a run loaded at one quality, then again
// at another into the section already held, so that the slot size changes
// under windows that stay mapped. Each frame the window thread shows as the
// load brings it is right on the screen and in its window, and every slot the
// loader wrote holds the host's frame, across the 64 MiB window edges: a
// smaller slot after a larger one, and a larger after a smaller.
#include "tests/wine/section_support.h"

#include <windows.h>

#include <algorithm>
#include <string>

using namespace section_support;

namespace {

// 65 MiB of pictures, refused as one block: a section. A 640 x 480 frame is
// cached at 644 x 484 at quality 100 (71 slots to a window, so the run of 72
// that fits crosses the first edge) and at 324 x 244 at quality 50 (282 to a
// window): a project of 283 frames gives the shortest run that crosses it.
constexpr int kLimitMiB = 65;
constexpr int kFrames = 283;
constexpr uint32_t kHalfSlot = 324 * 244 * 3;
constexpr uint32_t kHalfPerWindow = static_cast<uint32_t>(kWindowBytes / kHalfSlot);
static_assert(uint64_t{kLimitMiB} * 1048576 / kSlot == kPerWindow + 1, "the run at 100 crosses one edge");
static_assert(kFrames == kHalfPerWindow + 1, "the run at 50 crosses one edge");

// The window thread's or the loader's window onto the pictures' section.
const MappedWindow& WindowOf(SlotUser user) {
    return g_previewCache->video->block.windows[static_cast<size_t>(user)];
}

// Empty when `slot` lies whole inside the user's window and holds the
// host's frame, every pixel: read through a window mapped for another slot
// size, it would lie elsewhere or run past the view.
std::string SlotWrong(SlotUser user, uint32_t k, const unsigned char* slot) {
    const VideoMemory& video = *g_previewCache->video;
    const MappedWindow& window = WindowOf(user);
    if (!slot) return "no slot " + std::to_string(k);
    if (slot < window.view || slot + video.frameSize > window.view + window.viewBytes)
        return "slot " + std::to_string(k) + " lies outside the window mapped for it";
    const int frame = g_previewCache->firstFrame + static_cast<int>(k);
    const std::string wrong = frame_checks::PictureMismatch(slot, video.width, video.height, 640, 480, frame);
    return wrong.empty() ? wrong : "slot " + std::to_string(k) + ", " + wrong;
}

// Sampled: every 8th pixel of every 16th row, and the last row and column.
// A picture that is not the slot's (another frame, another offset, what lies
// past a view) differs throughout; the loader's read-back compares them all.
bool Sampled(int at, int size, int step) { return at % step == 0 || at == size - 1; }

// Empty when the frame the window thread has just shown is right: the
// player's current frame, its slot inside the window thread's window holding
// the host's frame, and on the screen, 1:1 at the 100% view, the slot's
// picture.
std::string ShownWrong(StandinHost& host, int frame) {
    const PreviewCache& cache = *g_previewCache;
    const VideoMemory& video = *cache.video;
    if (g_previewPlayer->currentFrame != frame) return "frame " + std::to_string(frame) + " not shown";
    const uint32_t k = static_cast<uint32_t>(frame - cache.firstFrame);
    const unsigned char* slot = video.FrameAt(k);
    const MappedWindow& window = WindowOf(SlotUser::Window);
    if (!slot || slot < window.view || slot + video.frameSize > window.view + window.viewBytes)
        return "slot " + std::to_string(k) + " lies outside the window thread's window";
    const ViewRect r = ComputeViewRect(*g_previewPlayer);
    if (r.width != video.width || r.height != video.height) return "the view is not 1:1";
    const double ratio = 640.0 / video.width;  // the host's frame as the cache samples it
    std::string wrong;
    const HDC dc = GetDC(host.Window());
    for (int y = 0; y < r.height && wrong.empty(); ++y) {
        if (!Sampled(y, r.height, 16)) continue;
        const int row = video.height - 1 - y;  // rows are stored bottom-up
        for (int x = 0; x < r.width && wrong.empty(); ++x) {
            if (!Sampled(x, r.width, 8)) continue;
            const unsigned char* p = slot + (static_cast<size_t>(row) * video.width + x) * 3;
            const Bgr stored{p[0], p[1], p[2]};
            const Bgr wanted = standin::CodedPixel(frame, std::min(static_cast<int>(x * ratio), 639),
                                                   std::min(static_cast<int>(row * ratio), 479));
            const COLORREF shown = GetPixel(dc, r.left + x, r.top + y);
            if (stored != wanted)
                wrong = "slot " + std::to_string(k) + " at " + std::to_string(x) + "," + std::to_string(row) +
                        " is not the host's frame " + std::to_string(frame);
            else if (shown != RGB(stored.r, stored.g, stored.b))
                wrong = "frame " + std::to_string(frame) + ": the screen at " + std::to_string(x) + "," +
                        std::to_string(y) + " of the view is not the slot's picture";
        }
    }
    ReleaseDC(host.Window(), dc);
    return wrong;
}

// The load command at the quality set, checking each frame as the window
// thread shows it on the loader's progress; until the load has ended and its
// completion is handled. Empty when every shown frame was right.
std::string LoadShowingEachFrameRight(StandinHost& host) {
    const int doneBefore = host.MessageCount(WM_LOAD_DONE);
    host.SendCommand(CMD_LOAD);
    std::string wrong;
    int shown = 0;
    const ULONGLONG guard = ULONGLONG{kLoadGuardMs} * standin::GuardScale();
    const ULONGLONG start = GetTickCount64();
    while (host.MessageCount(WM_LOAD_DONE) == doneBefore || !storm::LoadFinished()) {
        if (GetTickCount64() - start > guard) return "time-out: the load did not end";
        MSG message;
        if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
        if (message.message == WM_LOAD_PROGRESS && message.hwnd == host.Window()) {
            ++shown;
            if (wrong.empty()) wrong = ShownWrong(host, static_cast<int>(message.wParam));
        }
    }
    if (wrong.empty() && static_cast<uint32_t>(shown) != g_previewCache->loadedCount.load())
        wrong = std::to_string(shown) + " frames shown of " + std::to_string(g_previewCache->loadedCount.load());
    return wrong;
}

// Every slot of the run read through the loader's window, as the loader
// wrote it; then the window is given back, as the loader gives it back.
std::string LoaderSlotsWrong() {
    const VideoMemory& video = *g_previewCache->video;
    std::string wrong;
    for (uint32_t k = 0; k < g_previewCache->loadedCount.load() && wrong.empty(); ++k)
        wrong = SlotWrong(SlotUser::Loader, k, video.FrameAt(k, SlotUser::Loader));
    EndSlotUse(video.block, SlotUser::Loader);
    return wrong.empty() ? wrong : "on the loader's window: " + wrong;
}

}  // namespace

WINE_TEST(AQualityChangeIntoTheHeldSectionShowsAndWritesEverySlotRight) {
    StandinHost host(Frames640(kFrames, 30));
    host.Attach(GetFilterTableRecord());
    host.SetSetting(setting_keys::kUseMemory, kLimitMiB);
    host.SetSetting(setting_keys::kViewSize, 2);  // "100%"
    const BlocksRefusedAbove refused(16u << 20);
    REQUIRE(host.Start());
    // Room for the larger picture at 1:1.
    host.ResizeClient(660, 484 + 32 + 24);

    // Each run crosses the first window edge of its slot size.
    struct Step {
        const char* what;
        int qualityCommand;
        uint32_t slot;
        uint32_t run;
    } steps[] = {
        {"at 1/1 into a new section", CMD_QUALITY_FULL, kSlot, kPerWindow + 1},
        {"at 1/2: smaller slots in the section held", CMD_QUALITY_HALF, kHalfSlot, kHalfPerWindow + 1},
        {"at 1/1 again: larger slots in the section held", CMD_QUALITY_FULL, kSlot, kPerWindow + 1},
    };
    const uint32_t sectionsBefore = OpenedCount(OsObject::Section);
    for (const Step& step : steps) {
        wine_test::Note note(step.what);
        host.SendCommand(step.qualityCommand);
        CHECK_EQ(LoadShowingEachFrameRight(host), std::string());
        const PreviewCache& cache = *g_previewCache;
        REQUIRE(cache.video->block.section != nullptr);
        CHECK_EQ(OpenedCount(OsObject::Section), sectionsBefore + 1);  // the first load's, held since
        CHECK_EQ(cache.video->block.size, uint64_t{kLimitMiB} << 20);
        CHECK_EQ(static_cast<uint32_t>(cache.video->frameSize), step.slot);
        CHECK_EQ(cache.loadedCount.load(), step.run);
        CHECK_EQ(LoaderSlotsWrong(), std::string());
    }
    host.SendExit();
}
