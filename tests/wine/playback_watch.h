// What the Wine tests of playback share: the play loop's turns as its
// observer sees them, and the sound handed to the device.
#pragma once

#include "host/patterns.h"
#include "playback/playback_observer.h"
#include "playback/player.h"
#include "plugin/window.h"
#include "tests/wine/sound_support.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace playback_watch {

// The loop's turns (held ones included), with the title after each turn
// that drew; `act` runs at each turn, inside the loop, to post what the test
// does there. While it watches, the sound goes to a device of the test's own,
// which records every block (tests/wine/sound_support.h).
struct Watch {
    std::vector<PlaybackTurn> turns;
    std::vector<std::string> titles;
    std::function<void(const PlaybackTurn&)> act;
};
inline Watch* g_watch = nullptr;
// Called, where set, after each turn that drew, with its frame: a check of
// the picture on the screen.
inline std::function<void(int frame)> g_afterDrawing;

inline void OnTurn(const PlaybackTurn& turn) {
    Watch& w = *g_watch;
    w.turns.push_back(turn);
    char title[512] = {};
    if (turn.drew) GetWindowTextA(static_cast<HWND>(g_previewPlayer->window), title, sizeof title);
    if (turn.drew && !turn.held && g_afterDrawing) g_afterDrawing(turn.frame);
    w.titles.emplace_back(title);
    if (w.act) w.act(turn);
}

struct Watching {
    explicit Watching(Watch& w) : device(sound_support::StandIn()) {
        g_watch = &w;
        g_playbackObserver = OnTurn;
    }
    ~Watching() {
        g_playbackObserver = nullptr;
        g_watch = nullptr;
    }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;
    sound_support::UsingDevice device;
};

// The left channel of everything handed to the device, in order: the coded
// project's sound is one value a frame, so it reads back as frames.
inline std::vector<int16_t> HeardLeft() {
    const std::vector<int16_t> all = sound_support::SamplesFrom(0);
    std::vector<int16_t> left;
    for (size_t i = 0; i < all.size(); i += 2) left.push_back(all[i]);
    return left;
}

// Where, from sample `from` on, `frames` samples in a row are frame
// `frame`'s; SIZE_MAX where nowhere.
inline size_t FindHeard(const std::vector<int16_t>& left, size_t from, int frame, size_t frames) {
    const int16_t want = standin::CodedSample(frame, 0);
    size_t run = 0;
    for (size_t i = from; i < left.size(); ++i) {
        run = left[i] == want ? run + 1 : 0;
        if (run == frames) return i + 1 - frames;
    }
    return SIZE_MAX;
}

}  // namespace playback_watch
