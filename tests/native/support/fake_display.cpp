/*
 * Stands in for the display functions playback calls, recording each call rather than drawing. All
 * calls share one function-local State, so tests call Reset to clear recorded calls and restore
 * the 640×512 client size and zero draw cost. Each record carries the fake clock's time, so tests
 * can check timing as well as order. ComputeViewRect and UpdateTitle still run the real placement
 * and title code.
 */
#include "tests/native/support/fake_display.h"

#include "playback/display.h"
#include "playback/title.h"
#include "tests/native/support/fake_platform.h"

namespace {

struct State {
    std::vector<fake_display::Call> calls;
    uint32_t drawCost = 0;
    int32_t clientWidth = 640;
    int32_t clientHeight = 512;
};

State& S() {
    static State state;
    return state;
}

void Record(fake_display::Kind kind, const unsigned char* pixels = nullptr, int32_t frame = 0, int32_t count = 0,
            std::string title = {}) {
    // The first pixel byte is stored, or −1 when there are no pixels, so tests can tell which
    // frame was drawn without keeping the buffer alive.
    S().calls.push_back(fake_display::Call{kind, fake_platform::Now(), pixels, pixels ? *pixels : -1, frame, count,
                                           std::move(title)});
}

}  // namespace

namespace fake_display {

void Reset() { S() = State{}; }
const std::vector<Call>& Calls() { return S().calls; }
void SetDrawCost(uint32_t milliseconds) { S().drawCost = milliseconds; }
void SetClientSize(int32_t width, int32_t height) {
    S().clientWidth = width;
    S().clientHeight = height;
}

}  // namespace fake_display

ViewRect ComputeViewRect(const PreviewPlayer& player) {
    const VideoMemory* video = player.cache ? player.cache->video : nullptr;
    return PlaceView(S().clientWidth, S().clientHeight, video ? video->width : 0, video ? video->height : 0,
                     player.settings->viewSize);
}

void DrawFrame(const PreviewPlayer&, const unsigned char* pixels) {
    Record(fake_display::Kind::Frame, pixels);
    // A nonzero draw cost moves the fake clock forward, as a slow draw would, so playback sees the
    // time pass.
    if (S().drawCost) fake_platform::Advance(S().drawCost);
}

void ResizeToViewSize(void*, int32_t, int32_t) {}

void DrawPositionBar(const PreviewPlayer&, int32_t frame, int32_t frameCount) {
    Record(fake_display::Kind::Bar, nullptr, frame, frameCount);
}

void ClearView(const PreviewPlayer&) { Record(fake_display::Kind::Clear); }

void UpdateTitle(const PreviewPlayer& player, const HostFigures& host, int32_t frame) {
    char title[kTitleBytes];
    ComposeTitle(host, player, frame, title);
    Record(fake_display::Kind::Title, nullptr, frame, 0, title);
}
