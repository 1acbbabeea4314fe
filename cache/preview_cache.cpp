#include "cache/preview_cache.h"

#include "cache/loader_thread.h"
#include "cache/sizing.h"
#include "host_api/frame_rate.h"
#include "host_api/host_services.h"

PreviewCache::PreviewCache() : video(new VideoMemory), audio(new AudioMemory) {}

PreviewCache::~PreviewCache() {
    // A loader still writing into the stores would outlive them.
    EndLoader();
    delete video;
    video = nullptr;
    delete audio;
    audio = nullptr;
}

void PreviewCache::EndLoader() {
    if (!loaderThread) return;
    loading = false;
    JoinWorkerThread(loaderThread);
    loaderThread = nullptr;
}

void PreviewCache::ReleaseFrameMemory() {
    // The release command may come while a load runs; its slots must not be
    // freed under the loader, so that load ends here first.
    EndLoader();
    video->Release();
    audio->Release();
    // Nothing is loaded any more. The loader's completion may still be on its
    // way, and it marks the run playable when it finds frames counted: a
    // silent, blank run would then play, forever with the loop on. The run's
    // length stays for the information box.
    loadedCount = 0;
    playable = false;
}

void SizeRun(PreviewCache& cache, FilterTable* table, EditHandle edit, int32_t first, uint32_t requested) {
    HostServices& host = Host(table);
    const int total = host.GetFrameCount(edit);
    SourceInfo info{};
    host.GetSourceInfo(edit, &info);
    cache.frameRate = FrameRate{info.videoRate, info.videoScale}.PerSecond();

    VideoMemory& video = *cache.video;
    AudioMemory& audio = *cache.audio;
    // The picture's shape first: a block smaller than the limit is worth
    // having only while it holds one slot. No result is looked at: each
    // capacity follows the block really held.
    video.Setup(table, edit, cache.qualityScale);
    const uint32_t slot = video.frameSize > 0 ? static_cast<uint32_t>(video.frameSize) : cache.memoryLimit;
    video.ReserveFallingBack(cache.memoryLimit, slot);
    video.capacity = VideoCapacity(video.block.size, video.frameSize);
    audio.Setup(table, edit);
    audio.Reserve(AudioBlockSamples(video.capacity, audio.frameSize));
    audio.Setup(table, edit);

    cache.firstFrame = first;
    cache.frameCount = RunLength(requested, video.capacity, audio.capacity, first, total);
}
