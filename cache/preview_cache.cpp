#include "cache/preview_cache.h"

#include "cache/loader_thread.h"
#include "cache/page_memory.h"
#include "cache/sizing.h"
#include "host_api/frame_rate.h"
#include "host_api/host_services.h"

#include <algorithm>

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
    // Never more than the machine keeps in RAM; what the stores hold counts
    // as free, so a repeated load asks for what it has.
    const PhysicalMemory ram = QueryPhysicalMemory();
    const uint64_t held = video.block.size + audio.block.size * sizeof(short);
    const uint64_t ask = std::min(cache.memoryLimit, PictureMemoryCap(ram.total, ram.available, held));
    // The picture's shape first: memory smaller than the ask is worth having
    // only while it holds one slot. One block if the page allocator grants
    // it, else a section of the paging file, else half as much, and so on. No
    // result is looked at: each capacity follows the memory really held.
    video.Setup(table, edit, cache.qualityScale);
    const uint64_t slot = video.frameSize > 0 ? static_cast<uint64_t>(video.frameSize) : ask;
    // A picture the host's size does not let us cache is worth no section.
    video.ReserveFallingBack(ask, slot, video.frameSize > 0);
    video.capacity = VideoCapacity(video.block.size, video.frameSize);
    // The sound stays one block, the WAV image the system's player reads. A
    // refused block halves as the pictures' did and the run is cut to the
    // frames whose sound it holds, while one frame's fits.
    audio.Setup(table, edit);
    const uint64_t oneFrame = kWaveHeaderSamples + static_cast<uint64_t>(audio.frameSize > 0 ? audio.frameSize : 0);
    audio.ReserveFallingBack(AudioBlockSamples(video.capacity, audio.frameSize), oneFrame);
    audio.Setup(table, edit);
    cache.firstFrame = first;
    cache.frameCount = RunLength(requested, video.capacity, audio.RunLimit(), first, total);
}
