// The background loader: fills a cache's slots on one worker thread and tells
// the plug-in window of each frame (WM_LOAD_PROGRESS) and of its end
// (WM_LOAD_DONE).
#pragma once

#include "cache/loader_thread.h"
#include "cache/memory_store.h"
#include "cache/preview_cache.h"
#include "host_api/filter_table.h"

#include <atomic>
#include <cstdint>

// What the thread is given; it copies it at its start and never looks at the
// block again, so each load has a block of its own.
struct LoaderJob {
    FilterTable* filterTable;
    EditHandle edit;
    int32_t firstFrame;
    VideoMemory* video;
    AudioMemory* audio;
    uint32_t frameCount;
    std::atomic<uint32_t>* loadedCount;
    std::atomic<bool>* loading;
};

// Sizes the cache's run from the host's answers (ReadRunFigures, asked
// before) and starts its loader; calls no host service on this thread. False
// when no thread could be started (the cache is then left loading, with no
// thread, until a stop).
bool StartLoading(PreviewCache& cache, FilterTable* table, EditHandle edit, const RunFigures& figures, int32_t first,
                  uint32_t requested);
// Ends the cache's load: clears the flag, joins the thread, and marks the run
// playable exactly when it holds frames.
void StopLoading(PreviewCache& cache);

// The thread's entry; `job` is a LoaderJob from new, which it deletes.
unsigned TAVELIN_WORKER_CALL LoaderThreadProc(void* job);
// One frame into slot `slot` of both stores, through the loader's window;
// `scratch` is the temporary picture of scratchWidth x scratchHeight pixels
// (the run's first frame). False, with nothing written, when the picture slot
// lies within the capacity but its window cannot be mapped or its pages
// cannot be backed.
bool FetchFrame(FilterTable* table, EditHandle edit, VideoMemory* video, AudioMemory* audio, int32_t frame,
                uint32_t slot, unsigned char* scratch, int32_t scratchWidth, int32_t scratchHeight);
