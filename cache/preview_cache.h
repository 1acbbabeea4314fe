// The one cache record: the two stores and the run they hold. The window
// hook owns it from init to exit; the loader fills it, the player reads it.
#pragma once

#include "cache/memory_store.h"
#include "host_api/filter_table.h"

#include <atomic>
#include <cstdint>

struct PreviewCache {
    VideoMemory* video;
    AudioMemory* audio;
    double frameRate = 0.0;  // of the last load; 0 when the host's rate was not usable
    int32_t firstFrame = 0;
    std::atomic<uint32_t> loadedCount{0};  // written by the loader thread while it runs
    uint32_t frameCount = 0;               // the run the last load set out to fill
    std::atomic<bool> loading{false};      // shared with the loader thread
    bool playable = false;
    uint64_t memoryLimit = 0;  // bytes of pictures the load asks for
    double qualityScale = 1.0;
    void* loaderThread = nullptr;

    PreviewCache();
    ~PreviewCache();
    PreviewCache(const PreviewCache&) = delete;
    PreviewCache& operator=(const PreviewCache&) = delete;

    void ReleaseFrameMemory();
    // When a loader thread exists: clears the loading flag, waits with no time
    // limit for the thread to end and closes it. Otherwise does nothing.
    void EndLoader();
};

// Sizes the stores and the run for a load (window thread, no loader running).
void SizeRun(PreviewCache& cache, FilterTable* table, EditHandle edit, int32_t first, uint32_t requested);
