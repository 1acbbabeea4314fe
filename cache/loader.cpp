#include "cache/loader.h"

#include "cache/frame_codec.h"
#include "cache/page_backing.h"
#include "cache/page_memory.h"
#include "cache/preview_cache.h"
#include "cache/resample.h"
#include "cache/sizing.h"
#include "host_api/host_services.h"
#include "host_api/plugin_window.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// A buffer for a frame that does not fit the temporary picture: the one given
// when it is large enough, else its own allocation for this frame only (a
// host that changes sizes mid-run is rare; the usual frame allocates nothing).
class FrameBuffer {
public:
    FrameBuffer(unsigned char* scratch, size_t scratchBytes, size_t bytes) : bytes_(bytes) {
        if (bytes <= scratchBytes) {
            data_ = scratch;
        } else {
            own_ = static_cast<unsigned char*>(AllocateScratch(bytes));
            data_ = own_;
        }
    }
    ~FrameBuffer() {
        if (own_) FreeScratch(own_, bytes_);
    }
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;
    unsigned char* data() const { return data_; }

private:
    size_t bytes_;
    unsigned char* data_ = nullptr;
    unsigned char* own_ = nullptr;
};

void FetchPicture(HostServices& host, EditHandle edit, const VideoMemory& video, int32_t frame, unsigned char* slot,
                  unsigned char* scratch, size_t scratchBytes) {
    int w = 0, h = 0;
    host.GetFilteredPixels(edit, frame, nullptr, &w, &h);
    if (w == video.width && h == video.height) {
        host.GetFilteredPixels(edit, frame, slot, nullptr, nullptr);
        return;
    }
    size_t bytes = 0;
    const bool representable = PictureBytes(w, h, bytes);
    if (representable && bytes > 0) {
        // Never more than the buffer holds: a frame larger than the run's first
        // one gets a buffer of its own.
        FrameBuffer source(scratch, scratchBytes, bytes);
        if (source.data()) {
            host.GetFilteredPixels(edit, frame, source.data(), nullptr, nullptr);
            ResampleFrame(slot, source.data(), video.width, video.height, w, h);
            return;
        }
    }
    // No picture to be had: black rather than a stale frame of an earlier run.
    std::memset(slot, 0, static_cast<size_t>(video.frameSize));
}

// The frame's samples into its slot; returns how many per channel it keeps.
uint32_t FetchSamples(HostServices& host, EditHandle edit, const AudioMemory& audio, int32_t frame, short* slot,
                      unsigned char* scratch, size_t scratchBytes) {
    const size_t slotSamples = static_cast<size_t>(audio.frameSize);
    const uint32_t slotPerChannel = static_cast<uint32_t>(audio.frameSize / audio.channels);
    // The host writes all samples of the frame; the slot holds the most of the
    // run's first frames.
    const int64_t samples = int64_t{host.GetFilteredAudio(edit, frame, nullptr)} * audio.channels;
    if (samples == audio.frameSize) {
        host.GetFilteredAudio(edit, frame, slot);
        return slotPerChannel;
    }
    size_t written = 0;
    if (samples > 0 && static_cast<uint64_t>(samples) < slotSamples) {
        host.GetFilteredAudio(edit, frame, slot);
        written = static_cast<size_t>(samples);
    } else if (samples > 0) {
        // More than the slot holds: taken aside, and the slot keeps the first
        // slotSamples, so that every slot still starts at its own frame.
        const uint64_t bytes = static_cast<uint64_t>(samples) * sizeof(short);
        // Always true on 64-bit builds; on 32-bit a huge count does not fit a size_t.
        // cppcheck-suppress knownConditionTrueFalse
        if (static_cast<uint64_t>(static_cast<size_t>(bytes)) == bytes) {
            FrameBuffer aside(scratch, scratchBytes, static_cast<size_t>(bytes));
            if (aside.data()) {
                host.GetFilteredAudio(edit, frame, reinterpret_cast<short*>(aside.data()));
                std::memcpy(slot, aside.data(), slotSamples * sizeof(short));
                written = slotSamples;
            }
        }
    }
    // The rest of a short frame is silence, never played: the frame keeps its
    // own count. A frame with no sound at all is a slot of silence, so that
    // its picture still has its time.
    std::fill(slot + written, slot + slotSamples, short{0});
    if (written == 0) return slotPerChannel;
    return static_cast<uint32_t>(written / static_cast<size_t>(audio.channels));
}

// What a compact run's loader works in, had once per load: the cached
// picture, the encoder's working memory and, for the last frames, whose
// bound passes the room left, an output to try them in.
struct CompactWork {
    unsigned char* picture = nullptr;
    size_t pictureBytes = 0;
    unsigned char* scratch = nullptr;
    size_t scratchBytes = 0;
    unsigned char* out = nullptr;
    size_t outBytes = 0;
    uint64_t fill = 0;  // bytes of the block the frames stored take

    bool Take(const VideoMemory& video) {
        pictureBytes = static_cast<size_t>(video.frameSize);
        scratchBytes = FrameEncodeScratchBytes(video.width, video.height);
        outBytes = FrameCodecBound(video.width, video.height);
        if (pictureBytes == 0 || scratchBytes == 0 || outBytes == 0) return false;
        picture = static_cast<unsigned char*>(AllocateScratch(pictureBytes));
        scratch = static_cast<unsigned char*>(AllocateScratch(scratchBytes));
        out = static_cast<unsigned char*>(AllocateScratch(outBytes));
        return picture && scratch && out;
    }
    void Give() {
        if (picture) FreeScratch(picture, pictureBytes);
        if (scratch) FreeScratch(scratch, scratchBytes);
        if (out) FreeScratch(out, outBytes);
        picture = scratch = out = nullptr;
    }
};

// One frame of a compact run: its picture compressed into the block at the
// fill pointer and entered in the index, then its sound into its slot. False,
// with nothing of the frame entered, when it does not fit what the block has
// left: the run ends there.
bool FetchCompactFrame(FilterTable* table, EditHandle edit, VideoMemory& video, AudioMemory* audio, int32_t frame,
                       uint32_t slot, unsigned char* scratch, size_t scratchBytes, CompactWork& work) {
    if (slot >= video.capacity || slot >= video.indexHeld || work.fill > video.compactBytes) return false;
    HostServices& host = Host(table);
    FetchPicture(host, edit, video, frame, work.picture, scratch, scratchBytes);
    unsigned char* const at = static_cast<unsigned char*>(video.block.base) + work.fill;
    const uint64_t room = video.compactBytes - work.fill;
    size_t bytes = 0;
    if (room >= work.outBytes) {
        bytes = EncodeFrame(work.picture, video.width, video.height, at, static_cast<size_t>(room), work.scratch);
    } else {
        bytes = EncodeFrame(work.picture, video.width, video.height, work.out, work.outBytes, work.scratch);
        if (bytes > room) return false;
        std::memcpy(at, work.out, bytes);
    }
    if (bytes == 0) return false;
    video.index[slot] = CompactEntry{work.fill, bytes};
    work.fill += bytes;
    if (short* const samples = audio->FrameAt(slot)) {
        const uint32_t kept = FetchSamples(host, edit, *audio, frame, samples, scratch, scratchBytes);
        if (slot + 1 < audio->frameStartsHeld) audio->frameStarts[slot + 1] = audio->frameStarts[slot] + kept;
    }
    return true;
}

void RunLoader(const LoaderJob& job) {
    HostServices& host = Host(job.filterTable);
    void* const window = job.filterTable->window;

    int w = 0, h = 0;
    host.GetFilteredPixels(job.edit, job.firstFrame, nullptr, &w, &h);
    size_t scratchBytes = 0;
    const bool representable = PictureBytes(w, h, scratchBytes);
    unsigned char* scratch = nullptr;
    if (representable && scratchBytes > 0) scratch = static_cast<unsigned char*>(AllocateScratch(scratchBytes));
    job.loadedCount->store(0);
    CompactWork work;
    const bool compact = job.video->compact;
    const bool working = !compact || work.Take(*job.video);

    // Without the temporary picture (or a compact run's working memory) the
    // load ends at once, with 0 frames.
    if ((representable && (scratchBytes == 0 || scratch)) && working && job.frameCount != 0) {
        int32_t frame = job.firstFrame;
        do {
            if (host.IsEditing(job.edit) == 0) break;  // the project was closed
            if (!job.loading->load()) break;             // cancelled
            const uint32_t slot = job.loadedCount->load();
            // Never more frames than slots, whatever the job asks.
            if (slot >= job.video->capacity || slot >= job.audio->RunLimit()) break;
            // A window that cannot be mapped ends the run before the frame.
            if (compact ? !FetchCompactFrame(job.filterTable, job.edit, *job.video, job.audio, frame, slot, scratch,
                                             scratch ? scratchBytes : 0, work)
                        : !FetchFrame(job.filterTable, job.edit, job.video, job.audio, frame, slot, scratch, w, h))
                break;
            // The count first: the window shows only counted frames, and may
            // handle the message before this thread runs again.
            job.loadedCount->store(slot + 1);
            PostToWindow(window, WM_LOAD_PROGRESS, static_cast<uintptr_t>(static_cast<intptr_t>(frame)),
                         static_cast<intptr_t>(slot));
            frame = static_cast<int32_t>(static_cast<uint32_t>(frame) + 1);
        } while (job.loadedCount->load() < job.frameCount);
    }

    // The loader's window goes with it: only the window thread's stays mapped.
    EndSlotUse(job.video->block, SlotUser::Loader);
    job.loading->store(false);
    if (scratch) FreeScratch(scratch, scratchBytes);
    work.Give();
    PostToWindow(window, WM_LOAD_DONE, job.loadedCount->load(), 0);
}

}  // namespace

bool FetchFrame(FilterTable* table, EditHandle edit, VideoMemory* video, AudioMemory* audio, int32_t frame,
                uint32_t slot, unsigned char* scratch, int32_t scratchWidth, int32_t scratchHeight) {
    // Both slots first: a slot past the store's capacity is null and not written.
    unsigned char* const picture = video->FrameAt(slot, SlotUser::Loader);
    if (!picture && slot < video->capacity) return false;
    // A section's pages get their storage only when first written, and the
    // system may have none left (cache/page_backing.h): the slot is backed
    // before the host or the resampler writes into it. Blocks hold theirs.
    if (picture && video->block.section && !BackPages(picture, static_cast<size_t>(video->frameSize))) return false;
    short* const samples = audio->FrameAt(slot);
    size_t scratchBytes = 0;
    if (!scratch || !PictureBytes(scratchWidth, scratchHeight, scratchBytes)) scratchBytes = 0;
    HostServices& host = Host(table);
    if (picture) FetchPicture(host, edit, *video, frame, picture, scratch, scratchBytes);
    if (samples) {
        const uint32_t kept = FetchSamples(host, edit, *audio, frame, samples, scratch, scratchBytes);
        // Before the frame is counted: the player reads entries up to the count.
        if (slot + 1 < audio->frameStartsHeld) audio->frameStarts[slot + 1] = audio->frameStarts[slot] + kept;
    }
    return true;
}

unsigned TAVELIN_WORKER_CALL LoaderThreadProc(void* job) {
    {
        const LoaderJob copy = *static_cast<const LoaderJob*>(job);
        delete static_cast<LoaderJob*>(job);
        RunLoader(copy);
    }
    // Nothing with a destructor is alive here: the run-time's thread end does not return.
    EndWorkerThread();
    return 0;
}

bool StartLoading(PreviewCache& cache, FilterTable* table, EditHandle edit, const RunFigures& figures, int32_t first,
                  uint32_t requested) {
    // An earlier loader that has ended but whose WM_LOAD_DONE has not been
    // handled yet is joined here, so that its handle is not lost and the
    // stores are never resized under a thread.
    cache.EndLoader();
    SizeRun(cache, figures, first, requested);
    cache.loadedCount = 0;
    cache.loading = true;
    // The thread owns the job once it runs; a job that never got a thread is ours to free.
    // cppcheck-suppress [unreadVariable, unusedAllocatedMemory] ; the thread reads it through its argument
    LoaderJob* const job = new (std::nothrow)
        LoaderJob{table, edit, cache.firstFrame, cache.video, cache.audio, cache.frameCount, &cache.loadedCount,
                  &cache.loading};
    void* const thread = job ? StartWorkerThread(LoaderThreadProc, job) : nullptr;
    if (!thread) delete job;
    cache.loaderThread = thread;
    return thread != nullptr;
}

void StopLoading(PreviewCache& cache) {
    cache.loading = false;
    cache.EndLoader();
    // The load replaced the run: one that brought no frame leaves nothing to
    // play, whatever an earlier run left marked (a blank pass would play, for
    // ever with the loop on).
    cache.playable = cache.loadedCount.load() > 0;
}
