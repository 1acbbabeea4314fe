// The one cache record: the two stores and the run they hold. The window
// hook owns it from init to exit; the loader fills it, the player reads it.
#pragma once

#include "cache/memory_store.h"
#include "host_api/filter_table.h"
#include "host_api/host_services.h"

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
    bool compactFrames = false;  // the next load keeps its pictures compressed (VideoMemory)
    void* loaderThread = nullptr;

    PreviewCache();
    ~PreviewCache();
    PreviewCache(const PreviewCache&) = delete;
    PreviewCache& operator=(const PreviewCache&) = delete;

    void ReleaseFrameMemory();
    // When a loader thread exists: clears the loading flag, waits with no time
    // limit for the thread to end and closes it, and notes what it wrote in
    // the stores. Otherwise does nothing.
    void EndLoader();
};

// The host's answers a load is sized from. A host may handle the plug-in's
// window messages inside its services (a load command among them), so they
// are all asked first, and the sizing that follows asks nothing.
inline constexpr int32_t kProbedSoundFrames = 8;
struct RunFigures {
    int32_t frameCount = 0;
    SourceInfo source{};
    int32_t width = 0;   // of frame 0's picture
    int32_t height = 0;
    int32_t samples = 0;  // per channel: frame 0's, or the most of the first kProbedSoundFrames where frame 0 has some
};
// Asks the host for them and does nothing else (window thread).
RunFigures ReadRunFigures(FilterTable* table, EditHandle edit);

// Sizes the stores and the run for a load from the host's answers (window
// thread, no loader running); calls no host service.
void SizeRun(PreviewCache& cache, const RunFigures& figures, int32_t first, uint32_t requested);
