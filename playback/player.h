// The real-time player and the show-frame operations.
#pragma once

#include "cache/preview_cache.h"
#include "plugin/filter_table.h"
#include "plugin/settings.h"

#include <cstdint>

struct PreviewPlayer {
    void* window;
    PreviewCache* cache;
    PreviewSettings* settings;
    double rate = 0.0;  // frames per second of the current playback
    int32_t currentFrame = 0;
    uint8_t playing = 0;
    // The title's name, from the plug-in's own record: a host that passes a
    // copy of the record must not change or blank it.
    const char* displayName = nullptr;
};

// The process-wide player, created at init and freed at exit by the window hook.
extern PreviewPlayer* g_previewPlayer;

bool RunPlayback(FilterTable* table, EditHandle edit);
void StopPlayback();
bool ShowFrame(int32_t frame, PreviewPlayer* player, FilterTable* table, EditHandle edit);
bool ShowCurrentFrame(FilterTable* table, EditHandle edit);
// Pumps the thread's messages for `milliseconds`, sleeping 1 ms whenever the
// queue is empty. False when it met a quit message, which it put back and
// stopped at.
bool WaitPumpingMessages(uint32_t milliseconds);
