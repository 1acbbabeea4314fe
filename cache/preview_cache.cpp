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
    // Its slots are written from the first on; the sound's header by the player.
    const uint64_t loaded = loadedCount.load();
    video->NoteWritten(video->BytesUsed(static_cast<uint32_t>(loaded)));
    audio->NoteWritten(kWaveHeaderSamples + loaded * static_cast<uint64_t>(audio->frameSize > 0 ? audio->frameSize : 0));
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

RunFigures ReadRunFigures(FilterTable* table, EditHandle edit) {
    HostServices& host = Host(table);
    RunFigures figures;
    figures.frameCount = host.GetFrameCount(edit);
    host.GetSourceInfo(edit, &figures.source);
    // Frame 0 stands for every frame of the run, whatever the first is.
    host.GetFilteredPixels(edit, 0, nullptr, &figures.width, &figures.height);
    figures.samples = host.GetFilteredAudio(edit, 0, nullptr);
    // Where the sound's rate is not a whole multiple of the frame rate (44100
    // Hz at 29.97 fps: 1471 or 1472), the frames' counts differ by a sample:
    // the slot holds the longest of the first few, so that no frame loses one.
    // Only a rate's rounding counts (within 1 % of frame 0's): one odd frame
    // of a damaged host does not size every slot. A project whose frame 0 has
    // no sound has none.
    if (figures.samples > 0) {
        const int32_t first = figures.samples;
        const int32_t most = first + first / 100 + 1;
        const int32_t probed = std::min(figures.frameCount, kProbedSoundFrames);
        for (int32_t frame = 1; frame < probed; ++frame) {
            const int32_t samples = host.GetFilteredAudio(edit, frame, nullptr);
            if (samples > figures.samples && samples <= most) figures.samples = samples;
        }
    }
    return figures;
}

namespace {

// A compact run: the pictures' block as a raw run's would be (the limit, as
// far as RAM allows raw pictures), and the run as long as the rest of the
// project, or the frames asked for, as far as its sound can be held: the
// loader stores frames until the block is full. Only where the page
// allocator grants the whole block: where a raw run would fall back to a
// section, a compact run falls back to the raw store. False, with the
// stores' shapes as SizeRun set them, when the run is to be sized raw.
bool SizeCompactRun(PreviewCache& cache, const RunFigures& figures, int32_t first, uint32_t requested,
                    const RamFigures& ram, uint32_t withinRam) {
    VideoMemory& video = *cache.video;
    AudioMemory& audio = *cache.audio;
    const uint64_t pictureSlot = video.frameSize > 0 ? static_cast<uint64_t>(video.frameSize) : 0;
    const uint64_t soundFrame = audio.frameSize > 0 ? static_cast<uint64_t>(audio.frameSize) : 0;
    if (pictureSlot == 0) return false;
    const uint64_t bytes = std::min(cache.memoryLimit, uint64_t{withinRam} * pictureSlot);
    if (bytes == 0 || !video.Reserve(bytes) || !video.block.base) return false;
    // The sound for each frame the pictures may hold, within what RAM leaves
    // the sound once the pictures have their whole block.
    const uint32_t soundWithinRam = FramesWithinRam(AfterPictures(ram, bytes), 0, soundFrame * sizeof(short));
    const uint32_t planned = std::min({requested, soundWithinRam, CompactFramesPlanned(bytes, video.frameSize)});
    const uint32_t wanted = RunLength(planned, UINT32_MAX, UINT32_MAX, first, figures.frameCount);
    audio.ReserveFallingBack(AudioBlockSamples(wanted, audio.frameSize), kWaveHeaderSamples + soundFrame);
    audio.capacity = AudioCapacity(audio.block.size, audio.frameSize);
    // The sound's capacity is the run's limit: the pictures have no count.
    const uint32_t frames = RunLength(wanted, UINT32_MAX, audio.RunLimit(), first, figures.frameCount);
    if (!video.MakeCompact(frames, bytes)) return false;
    cache.firstFrame = first;
    cache.frameCount = frames;
    if (audio.frameSize > 0) audio.HoldFrameStarts(cache.frameCount + 1);
    return true;
}

}  // namespace

void SizeRun(PreviewCache& cache, const RunFigures& figures, int32_t first, uint32_t requested) {
    cache.frameRate = FrameRate{figures.source.videoRate, figures.source.videoScale}.PerSecond();
    VideoMemory& video = *cache.video;
    AudioMemory& audio = *cache.audio;
    // The slots' shapes first: what memory is worth having follows from them.
    video.Setup(figures.width, figures.height, cache.qualityScale);
    audio.Setup(figures.source.audioChannels, figures.samples);
    const uint64_t pictureSlot = video.frameSize > 0 ? static_cast<uint64_t>(video.frameSize) : 0;
    const uint64_t soundFrame = audio.frameSize > 0 ? static_cast<uint64_t>(audio.frameSize) : 0;

    // Never more than the machine keeps in RAM: what the run would newly
    // touch, pictures and sound, stays within the free memory less a reserve.
    // Of the memory the stores hold, only what earlier runs wrote and the
    // process still holds is RAM (BytesHeldInRam).
    const PhysicalMemory machine = QueryPhysicalMemory();
    RamFigures ram;
    ram.total = machine.total;
    ram.available = machine.available;
    ram.pictureBytesHeld = video.BytesInRam();
    ram.soundBytesHeld = audio.BytesInRam();
    const uint32_t withinRam = FramesWithinRam(ram, pictureSlot, soundFrame * sizeof(short));
    if (cache.compactFrames && SizeCompactRun(cache, figures, first, requested, ram, withinRam)) return;

    // One block if the page allocator grants it, else a section of the paging
    // file, else half as much, and so on; memory smaller than the ask is worth
    // having only while it holds one slot. A picture the host's size does not
    // let us cache is worth no memory at all. No result is looked at: each
    // capacity follows the memory really held.
    if (pictureSlot > 0) {
        const uint64_t ask = std::min(cache.memoryLimit, uint64_t{withinRam} * pictureSlot);
        video.ReserveFallingBack(ask, pictureSlot, true);
    }
    video.capacity = VideoCapacity(video.block.size, video.frameSize);
    // The sound stays one block, which the player streams from, for
    // as many frames as the pictures hold and RAM allows. A refused block
    // halves as the pictures' did and the run is cut to the frames whose
    // sound it holds, while one frame's fits.
    const uint32_t soundFrames = std::min(video.capacity, withinRam);
    audio.ReserveFallingBack(AudioBlockSamples(soundFrames, audio.frameSize), kWaveHeaderSamples + soundFrame);
    audio.capacity = AudioCapacity(audio.block.size, audio.frameSize);
    cache.firstFrame = first;
    // A store larger than RAM now allows (an earlier, shorter run grew it)
    // holds a run no longer than RAM does.
    cache.frameCount =
        RunLength(std::min(requested, withinRam), video.capacity, audio.RunLimit(), first, figures.frameCount);
    // Where each frame's sound begins; without it (refused) frames fill their slots.
    if (audio.frameSize > 0) audio.HoldFrameStarts(cache.frameCount + 1);
}
