// The user settings as the player and the display read them. The plug-in
// owns the one block, loads it at init and saves it at close and exit.
#pragma once

#include <cstdint>

struct PreviewSettings {
    int32_t viewSize;   // 0..7, 7 fits the window
    int32_t playMode;   // 0 video and audio, 1 video only, 2 audio only
    bool playSelect;    // load from the selection's start
    bool playLoop;
    int32_t quality;    // percent
    int32_t useMemory;  // MiB for the picture store
    bool playBounce = false;  // with playLoop: the range plays forward, then backward, and so on
    bool compactFrames = false;  // loads keep the pictures compressed, exact to the pixel
};
