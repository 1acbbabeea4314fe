// The sound, streamed to the system's wave output in 20 ms blocks, beside
// the old way, a WAV image handed to PlaySound, on one run in the stand-in
// host: the demo pattern's tones (440 and 660 Hz, 44100 Hz stereo), 60 frames
// of 1280 x 720 at 30 fps. The run is 2 s, whole cycles of both tones, so
// its two ends join and its loop needs no ramp: any silence heard at a seam
// is a gap.
//
// The streamed path plays on the system's device through a wrapper that
// records every block handed over (its samples, the performance counter
// once the device took it, the device's count at its first frame) and every
// reading of the device's played count. Commands are sent from inside the
// playback, synchronously from the playback observer, so nothing races.
// Printed: from a command to the chosen frame's first sample handed over;
// the count against the frame drawn; the samples put in at a loop seam; how
// the count moves. The old path is rebuilt here from the WAV image code kept
// for it: the copy and the call timed, the loop restarted by the clock.
//
// Where the null sink's monitor is recorded beside the program
// (tools/sound-bench.sh passes --monitor=FILE: raw 16-bit stereo at
// 44100 Hz, growing while the program runs), what was played is followed in
// the recording: silence at the seams on both paths, the sink's dropouts, and
// when the sound was played against the count and the picture.
//
// Then cuts, a scrub and a modal loop: a command's sound reached by the
// count; how much sound is played past a stop that follows a press or a seek
// by 10 ms; how many grains of a fast scrub (a move every 15 ms) are reached
// only after the hand went on; and the gaps in the sound while a modal loop
// holds the window thread for 2 s during playback (--busy: the script runs
// two busy loops beside the program). Figures only: never fails on speed.
#include "bench/wine/bench_support.h"
#include "bench/wine/wave_image.h"
#include "cache/preview_cache.h"
#include "host/standin_host.h"
#include "host_api/setting_keys.h"
#include "playback/playback_observer.h"
#include "playback/player.h"
#include "playback/sound_device.h"
#include "playback/sound_output.h"
#include "playback/sound_stream.h"
#include "playback/view_geometry.h"
#include "plugin/entry.h"
#include "plugin/resource_ids.h"
#include "plugin/settings.h"
#include "plugin/window.h"

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::NowMs;
using bench::Spread;
using bench::LoadAverage;

constexpr int kFrames = 60;
constexpr int kFps = 30;
constexpr int kSamplesPerFrame = 1470;  // 44100 Hz
constexpr int kChannels = 2;
constexpr int kTries = 20;   // of each command
constexpr int kPasses = 8;   // of the looped run, on each path
// A frame of the recording is silent when both channels are within this of
// 0 (the tones peak at 8000): a resampling sink may leave a little ringing.
constexpr int kQuiet = 16;

// --- The system's device, every block and every reading recorded --------------

struct Block {
    double at = 0;        // the performance counter, in ms, once the device had taken it
    int epoch = 0;        // resets before it
    uint64_t device = 0;  // the device's count at its first frame: frames handed over since the reset
    uint32_t frames = 0;
    std::vector<int16_t> samples;
};

struct Reading {
    double at = 0;
    int epoch = 0;
    uint64_t count = 0;  // the device's played count
};

struct Recording {
    std::vector<Block> blocks;
    std::vector<Reading> readings;
    int epoch = 0;
    uint64_t handed = 0;  // frames handed over since the last reset
    int32_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t blockFrames = 0;
    int32_t blockCount = 0;
    int opens = 0;
};

Recording g_rec;
// The device may be fed from a thread of its own: the record is kept under
// a lock, and read whole only once the sound has stopped.
std::mutex g_recLock;
const SoundDeviceApi* g_system = nullptr;

size_t BlocksHanded() {
    const std::lock_guard<std::mutex> hold(g_recLock);
    return g_rec.blocks.size();
}

// The record as it stands, its blocks without their samples: what the
// figures of cuts, scrubs and modal loops read, while a feed thread may
// still read the count.
Recording RecordNow() {
    const std::lock_guard<std::mutex> hold(g_recLock);
    Recording copy;
    copy.readings = g_rec.readings;
    copy.blocks.reserve(g_rec.blocks.size());
    for (const Block& b : g_rec.blocks) {
        Block meta;
        meta.at = b.at;
        meta.epoch = b.epoch;
        meta.device = b.device;
        meta.frames = b.frames;
        copy.blocks.push_back(std::move(meta));
    }
    copy.epoch = g_rec.epoch;
    copy.sampleRate = g_rec.sampleRate;
    return copy;
}

SoundDevice* RecOpen(int32_t channels, uint32_t sampleRate, uint32_t blockFrames, int32_t blocks) {
    const std::lock_guard<std::mutex> hold(g_recLock);
    SoundDevice* device = g_system->open(channels, sampleRate, blockFrames, blocks);
    if (!device) return nullptr;
    g_rec.channels = channels;
    g_rec.sampleRate = sampleRate;
    g_rec.blockFrames = blockFrames;
    g_rec.blockCount = blocks;
    ++g_rec.opens;
    ++g_rec.epoch;
    g_rec.handed = 0;
    return device;
}

int16_t* RecBuffer(SoundDevice* device, int32_t block) { return g_system->buffer(device, block); }

bool RecQueue(SoundDevice* device, int32_t block, uint32_t frames) {
    const std::lock_guard<std::mutex> hold(g_recLock);
    Block record;
    const int16_t* samples = g_system->buffer(device, block);
    record.samples.assign(samples, samples + size_t{frames} * static_cast<size_t>(g_rec.channels));
    if (!g_system->queue(device, block, frames)) return false;
    record.at = NowMs();
    record.epoch = g_rec.epoch;
    record.device = g_rec.handed;
    record.frames = frames;
    g_rec.handed += frames;
    g_rec.blocks.push_back(std::move(record));
    return true;
}

bool RecDone(SoundDevice* device, int32_t block) { return g_system->done(device, block); }

bool RecPlayed(SoundDevice* device, uint64_t* frames) {
    const std::lock_guard<std::mutex> hold(g_recLock);
    if (!g_system->played(device, frames)) return false;
    g_rec.readings.push_back({NowMs(), g_rec.epoch, *frames});
    return true;
}

void RecReset(SoundDevice* device) {
    const std::lock_guard<std::mutex> hold(g_recLock);
    g_system->reset(device);
    ++g_rec.epoch;
    g_rec.handed = 0;
}

void RecClose(SoundDevice* device) {
    const std::lock_guard<std::mutex> hold(g_recLock);
    g_system->close(device);
    ++g_rec.epoch;
    g_rec.handed = 0;
}

const SoundDeviceApi kRecording = {RecOpen, RecBuffer, RecQueue, RecDone, RecPlayed, RecReset, RecClose};

// A playback that outlives this (ms of the performance counter) is
// stopped: a loaded machine can stall the device, and the player then goes
// on silently by the clock, where a driver waiting for the sound would wait
// for ever.
double g_deadline = 0;

bool PastDeadline() {
    if (NowMs() < g_deadline) return false;
    StopPlayback(g_previewPlayer);
    return true;
}

// --- The run ----------------------------------------------------------------

SoundRun TheRun() {
    SoundRun run;
    SoundRunOf(*g_previewCache, &run);
    return run;
}

// The block's samples are the run's from run sample `from` on, but for a ramp
// up over its first `ramp` frames (no louder than the run there).
bool BlockIsRunFrom(const Block& b, const SoundRun& run, int64_t from, uint32_t ramp) {
    const int64_t left = run.Length() - from;
    if (left <= 0) return false;
    const uint32_t frames = static_cast<uint32_t>(std::min<int64_t>(b.frames, left));
    const int16_t* want = run.At(from);
    for (uint32_t i = 0; i < frames; ++i)
        for (int32_t c = 0; c < run.channels; ++c) {
            const int got = b.samples[size_t{i} * run.channels + c];
            const int w = want[size_t{i} * run.channels + c];
            if (i >= ramp ? got != w : std::abs(got) > std::abs(w)) return false;
        }
    return true;
}

// --- The benchmark's own window -----------------------------------------------------

// A window of the benchmark's own on the window thread: messages posted to
// it from inside the playback's pump act there (the stop after a press),
// read the count (while the bar is held) or run a modal loop, as a menu
// opened during playback does. A thread of the benchmark posts the first
// two on time: the window thread's own timers tick in 10 ms or more here.
constexpr UINT kModalMessage = WM_APP + 1, kActMessage = WM_APP + 2, kReadMessage = WM_APP + 3;
constexpr uint32_t kModalMs = 2000;
HWND g_helper = nullptr;
void (*g_act)() = nullptr;  // run by kActMessage
double g_modalOpened = 0, g_modalClosed = 0;

struct Poster {
    std::atomic<bool> running{false};
    std::atomic<double> actAt{0};      // kActMessage once the counter passes it (0: none)
    std::atomic<bool> reading{false};  // kReadMessage every millisecond meanwhile
    std::thread thread;
    void Start() {
        running = true;
        thread = std::thread([this] {
            while (running) {
                const double at = actAt.load();
                if (at > 0 && NowMs() >= at) {
                    actAt = 0;
                    PostMessageA(g_helper, kActMessage, 0, 0);
                }
                if (reading) PostMessageA(g_helper, kReadMessage, 0, 0);
                Sleep(1);
            }
        });
    }
    void Stop() {
        running = false;
        if (thread.joinable()) thread.join();
    }
    ~Poster() { Stop(); }
} g_poster;

// --- 1. Commands during playback --------------------------------------------------

enum class Command { Press, Release, Home, End };

// The player's spans, copied under the lock of the thread that feeds its device.
SpanHistory LockedSpans() {
    const FeederLock lock(g_previewPlayer->sound.feeder);
    return g_previewPlayer->sound.spans;
}

struct Sent {
    Command what;
    bool sounding = false;  // it was to be heard (see Send)
    int32_t frame = 0;   // the frame chosen
    double at = 0;       // before the message was sent
    size_t blocksBefore = 0;
    SpanHistory spans;   // the player's spans right after: where each block's samples came from
};

struct Commands {
    standin::StandinHost* host = nullptr;
    int y = 0;             // the bar's row
    int width = 0;
    int cycle = 0;
    int since = 0;         // frames drawn by the sound since the last command
    int held = 0;
    enum { ToPress, Held, ToSeek, AfterSeek } state = ToPress;
    std::vector<Sent> sent;
} g_commands;

void Send(Command what, int32_t frame) {
    Commands& c = g_commands;
    Sent s;
    s.what = what;
    s.blocksBefore = BlocksHanded();
    // A press plays its grain whatever came before; the others stream only
    // while the sound leads.
    s.sounding = what == Command::Press || g_previewPlayer->soundLeads;
    const int x = BarColumnOf(frame, kFrames, c.width);
    s.at = NowMs();
    switch (what) {
    case Command::Press:
        g_poster.reading = true;  // the count read while the bar is held (the player reads none)
        c.host->SendMouse(WM_LBUTTONDOWN, x, c.y, MK_LBUTTON);
        break;
    case Command::Release:
        g_poster.reading = false;
        c.host->SendMouse(WM_LBUTTONUP, x, c.y);
        break;
    case Command::Home: c.host->SendKey(VK_HOME); break;
    case Command::End: c.host->SendKey(VK_END); break;
    }
    s.frame = g_previewPlayer->currentFrame;
    s.spans = LockedSpans();
    c.sent.push_back(s);
    c.since = 0;
}

// A press at a frame drawn by the sound; its release at the second slice
// the bar is held (the grain, one frame long, has been handed over by then);
// Home or End six frames later; six frames on, the next press.
void DriveCommands(const PlaybackTurn& turn) {
    Commands& c = g_commands;
    if (PastDeadline()) return;
    if (turn.held) {
        if (c.state == Commands::Held && ++c.held == 2) {
            Send(Command::Release, c.sent.back().frame);
            c.state = Commands::ToSeek;
        }
        return;
    }
    if (turn.late || !turn.drew) return;
    if (++c.since < 6) return;
    if (c.state == Commands::ToPress) {
        if (c.cycle == kTries) {
            StopPlayback(g_previewPlayer);
            return;
        }
        Send(Command::Press, (7 + 13 * c.cycle) % kFrames);
        c.held = 0;
        c.state = Commands::Held;
    } else if (c.state == Commands::ToSeek) {
        Send(c.cycle % 2 == 0 ? Command::End : Command::Home, 0);
        c.state = Commands::AfterSeek;
    } else if (c.state == Commands::AfterSeek) {
        ++c.cycle;
        c.state = Commands::ToPress;
        c.since = 6;  // the press at the next frame drawn
    }
}

struct CommandFigures {
    std::vector<double> handed;   // from the command to the block
    std::vector<double> own;      // from the cut's reading of the count (the last before the block) to the block
    std::vector<double> reached;  // from the command to the first reading of the count past the block's start
    int unmatched = 0;
    int silent = 0;               // sent while the device, taken for stalled, had been given up
};

// For each command: its first block of the frame's samples (the one whose
// place in the player's spans is the frame's first sample), and the first
// reading of the device's count past it.
void Analyse(Command what, CommandFigures& f) {
    const SoundRun run = TheRun();
    const uint32_t ramp = RampFrames(run.sampleRate);
    for (size_t n = 0; n < g_commands.sent.size(); ++n) {
        const Sent& s = g_commands.sent[n];
        if (s.what != what) continue;
        if (!s.sounding) {
            ++f.silent;
            continue;
        }
        const int64_t from = run.FrameStart(static_cast<uint32_t>(s.frame - g_previewCache->firstFrame));
        const size_t until = n + 1 < g_commands.sent.size() ? g_commands.sent[n + 1].blocksBefore : g_rec.blocks.size();
        const Block* found = nullptr;
        for (size_t i = s.blocksBefore; i < until && !found; ++i) {
            const Block& b = g_rec.blocks[i];
            bool placed = false;
            for (int32_t j = 0; j < s.spans.count; ++j) {
                const SoundSpan& span = s.spans.spans[(s.spans.first + j) % kSpanHistory];
                placed = placed || (span.source == from && span.startCount == static_cast<int64_t>(b.device) && !span.tail);
            }
            if (placed && BlockIsRunFrom(b, run, from, ramp)) found = &b;
        }
        if (!found) {
            ++f.unmatched;
            continue;
        }
        f.handed.push_back(found->at - s.at);
        // The sound's own part: from its cut's reading of the device's count
        // (the last before the block) to the block.
        double cut = s.at;
        for (const Reading& r : g_rec.readings)
            if (r.at > s.at && r.at < found->at) cut = r.at;
        f.own.push_back(found->at - cut);
        for (const Reading& r : g_rec.readings)
            if (r.at > found->at && r.epoch == found->epoch && r.count > found->device) {
                f.reached.push_back(r.at - s.at);
                break;
            }
    }
}

// --- 2. The device's count against the frame on the screen ------------------------

struct Positions {
    std::vector<double> ms;   // the count at the frame's drawing, less the count at its first sample
    std::vector<double> lessLead;  // the same, the count less the lead the player takes off it
    // Each frame drawn: when (after its drawing), and the device's count at its first sample.
    std::vector<std::pair<double, int64_t>> drawn;
    int unresolved = 0;
    int passes = 0;
    int32_t lastFrame = -1;
    int shown = 0, late = 0, byClock = 0;
    size_t firstBlock = 0, firstReading = 0;
} g_positions;

// The device's count at run sample `source` of the pass now playing, from
// the player's spans (the feeder's lock held): the one holding it, else (played past and forgotten)
// the first one after it, which continues it.
bool DeviceCountOf(int64_t source, int64_t* count) {
    const SpanHistory& h = g_previewPlayer->sound.spans;
    const SoundSpan* after = nullptr;
    for (int32_t i = 0; i < h.count; ++i) {
        const SoundSpan& s = h.spans[(h.first + i) % kSpanHistory];
        if (!s.picture) continue;
        if (source >= s.source && source < s.source + s.frames) {
            *count = s.startCount + (source - s.source);
            return true;
        }
        if (!after && s.source > source && s.source - source < kSamplesPerFrame * 4) after = &s;
    }
    if (!after) return false;
    *count = after->startCount - (after->source - source);
    return true;
}

void WatchPositions(const PlaybackTurn& turn) {
    Positions& p = g_positions;
    if (turn.held || PastDeadline()) return;
    if (turn.frame < p.lastFrame || p.lastFrame < 0) {
        if (++p.passes > kPasses) {
            StopPlayback(g_previewPlayer);
            return;
        }
    }
    p.lastFrame = turn.frame;
    if (turn.late) {
        ++p.late;
        return;
    }
    if (!turn.drew) return;
    ++p.shown;
    if (!turn.bySound) {
        ++p.byClock;
        return;
    }
    uint64_t played = 0;
    int64_t at = 0;
    // Each frame's own first sample: frames may carry different counts (44100 Hz at 29.97 fps).
    const int64_t source = TheRun().FrameStart(static_cast<uint32_t>(turn.frame - g_previewCache->firstFrame));
    // The spans and the clock as the sound's thread leaves them, under its lock.
    const FeederLock lock(g_previewPlayer->sound.feeder);
    if (!kRecording.played(g_previewPlayer->sound.device, &played) || !DeviceCountOf(source, &at)) {
        ++p.unresolved;
        return;
    }
    p.ms.push_back((static_cast<double>(played) - static_cast<double>(at)) * 1000.0 / g_rec.sampleRate);
    p.lessLead.push_back((static_cast<double>(played) - static_cast<double>(ClockLead(g_previewPlayer->sound.clock)) -
                          static_cast<double>(at)) * 1000.0 / g_rec.sampleRate);
    p.drawn.push_back({NowMs(), at});
}

// --- 3. Seams --------------------------------------------------------------------------

// The samples handed over from block `first` on, in order.
std::vector<int16_t> HandedFrom(size_t first, size_t last) {
    std::vector<int16_t> out;
    for (size_t i = first; i < last; ++i)
        out.insert(out.end(), g_rec.blocks[i].samples.begin(), g_rec.blocks[i].samples.end());
    return out;
}

bool Quiet(const std::vector<int16_t>& s, size_t frame) {
    for (int c = 0; c < kChannels; ++c)
        if (std::abs(int{s[frame * kChannels + c]}) > kQuiet) return false;
    return true;
}

// The longest run of silent frames within [lo, hi): its start and length.
std::pair<size_t, size_t> LongestQuiet(const std::vector<int16_t>& s, size_t lo, size_t hi) {
    size_t best = 0, bestAt = lo, run = 0;
    for (size_t i = lo; i < hi; ++i) {
        run = Quiet(s, i) ? run + 1 : 0;
        if (run > best) {
            best = run;
            bestAt = i + 1 - run;
        }
    }
    return {bestAt, best};
}

struct SeamFigures {
    std::vector<double> inserted;  // frames between one pass's last and the next one's first
    std::vector<double> silence;   // the longest silent run at the seam, frames
    int changed = 0;               // samples of the passes that differ from the run's
    int found = 0;
};

// A playback's stream among blocks [firstBlock, lastBlock): from the first
// block of the run from its first sample to the last before a reset (after
// which comes a stop's ramp down); empty when there is none.
std::pair<size_t, size_t> StreamBlocks(size_t firstBlock, size_t lastBlock) {
    const SoundRun run = TheRun();
    size_t start = firstBlock;
    while (start < lastBlock && !BlockIsRunFrom(g_rec.blocks[start], run, 0, 0)) ++start;
    size_t end = start;
    while (end < lastBlock && g_rec.blocks[end].epoch == g_rec.blocks[start].epoch) ++end;
    return {start, end};
}

// The handed-over stream of a looped playback: each pass must be the run,
// sample for sample; the next pass begins where the run's first samples are
// found again.
SeamFigures HandedSeams(size_t firstBlock, size_t lastBlock) {
    SeamFigures f;
    const SoundRun run = TheRun();
    const auto [start, end] = StreamBlocks(firstBlock, lastBlock);
    if (start == end) return f;
    const std::vector<int16_t> h = HandedFrom(start, end);
    const size_t frames = h.size() / kChannels;
    const size_t length = static_cast<size_t>(run.Length());
    const size_t probe = kSamplesPerFrame;  // a frame's samples tell a pass's start
    size_t pass = 0;
    for (;;) {
        for (size_t i = 0; i < length && pass + i < frames; ++i)
            for (int c = 0; c < kChannels; ++c)
                f.changed += h[(pass + i) * kChannels + c] != run.At(static_cast<int64_t>(i))[c];
        // The next pass: the first place from this pass's end on where the run starts again.
        size_t next = SIZE_MAX;
        for (size_t at = pass + length; at + probe <= frames && at < pass + length + run.sampleRate && next == SIZE_MAX;
             ++at)
            if (std::memcmp(&h[at * kChannels], run.At(0), probe * kChannels * sizeof(int16_t)) == 0) next = at;
        if (next == SIZE_MAX) break;
        ++f.found;
        f.inserted.push_back(static_cast<double>(next - (pass + length)));
        const size_t lo = next > 50 ? next - 50 : 0;
        f.silence.push_back(static_cast<double>(LongestQuiet(h, lo, std::min(frames, next + 50)).second));
        pass = next;
    }
    return f;
}

// --- The monitor's recording ----------------------------------------------------------

// The recording, and when each of its bytes reached the file: a thread of
// this program reads the file's size every millisecond. A frame reaches the
// file after the sink has played it and the recorder has gathered a
// fragment (10 ms) of them, so these times are late by up to that and the
// recorder's own delay, the same for both paths.
struct Monitor {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::atomic<bool> watching{false};
    std::thread watcher;
    std::mutex lock;
    std::vector<std::pair<double, uint64_t>> sizes;  // (ms, bytes), as the file grew

    bool Open(const char* path) {
        file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        watching = true;
        watcher = std::thread([this] {
            while (watching) {
                const uint64_t size = Size();
                const double at = NowMs();
                {
                    const std::lock_guard<std::mutex> hold(lock);
                    if (sizes.empty() || sizes.back().second != size) sizes.push_back({at, size});
                }
                Sleep(1);
            }
        });
        return true;
    }
    ~Monitor() {
        watching = false;
        if (watcher.joinable()) watcher.join();
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    bool Present() const { return file != INVALID_HANDLE_VALUE; }
    // Whole stereo frames recorded so far, in bytes.
    uint64_t Size() const {
        LARGE_INTEGER size{};
        if (!Present() || !GetFileSizeEx(file, &size)) return 0;
        return static_cast<uint64_t>(size.QuadPart) / 4 * 4;
    }
    std::vector<int16_t> Read(uint64_t from, uint64_t to) const {
        std::vector<int16_t> out;
        if (!Present() || to <= from) return out;
        out.resize((to - from) / 2);
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(from);
        SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
        DWORD got = 0;
        ReadFile(file, out.data(), static_cast<DWORD>(out.size() * 2), &got, nullptr);
        out.resize(got / 2);
        return out;
    }
    // The file's size at time `at` (ms), as last read before it.
    uint64_t SizeAt(double at) {
        const std::lock_guard<std::mutex> hold(lock);
        const auto it = std::upper_bound(sizes.begin(), sizes.end(), at,
                                         [](double t, const std::pair<double, uint64_t>& s) { return t < s.first; });
        return it == sizes.begin() ? 0 : std::prev(it)->second;
    }
    // When the frame at byte `offset` was first seen in the file; NAN if never.
    double SeenAt(uint64_t offset) {
        const std::lock_guard<std::mutex> hold(lock);
        const auto it = std::upper_bound(sizes.begin(), sizes.end(), offset,
                                         [](uint64_t o, const std::pair<double, uint64_t>& s) { return o < s.second; });
        return it == sizes.end() ? NAN : it->first;
    }
};

Monitor g_monitor;

// A stretch of the recording: from its size at Begin to its size a second
// after End (the sound server and the recorder hand it on late).
struct Stretch {
    uint64_t from = 0, to = 0;
    double began = 0, ended = 0;
    void Begin() {
        from = g_monitor.Size();
        began = NowMs();
    }
    void End(standin::StandinHost& host) {
        host.PumpFor(1000);
        to = g_monitor.Size();
        ended = NowMs();
    }
    std::vector<int16_t> Samples() const { return g_monitor.Read(from, to); }
    // The frames of the stretch in the file at time `at`: what the sink
    // played before then is there, or comes later.
    size_t FramesBy(double at) const {
        const uint64_t size = g_monitor.SizeAt(at);
        return size > from ? static_cast<size_t>((size - from) / 4) : 0;
    }
    // When frame `frame` of the stretch reached the file.
    double SeenAt(size_t frame) const { return g_monitor.SeenAt(from + uint64_t{frame} * 4); }
    double FramesPerSecond() const { return static_cast<double>(to - from) / 4.0 * 1000.0 / (ended - began); }
};

// --- What the sink played --------------------------------------------------------------

// Two stereo frames alike: equal but for a rounding (the sink takes the
// format as it is, and its monitor gives it back unchanged).
bool Alike(const int16_t* a, const int16_t* b) {
    return std::abs(a[0] - b[0]) <= 2 && std::abs(a[1] - b[1]) <= 2;
}

// The recording walked beside the samples that were to be played. Where the
// sink broke off (an underrun), it put silence in and then skipped frames of
// the stream. The tones repeat every 0.1 s, so a place in them is known only
// to within that: of the places that fit, the nearest is taken.
constexpr size_t kTonePeriod = 4410;
constexpr size_t kProbe = 16;  // frames compared to place a stretch

struct Break {
    size_t at = 0;        // the stream's frame heard after it
    size_t silence = 0;   // frames of silence put in
    size_t skipped = 0;   // frames of the stream skipped
};

struct Heard {
    bool placed = false;
    size_t first = 0, last = 0;                  // the stream's frames heard: [first, last)
    size_t recordedFirst = 0, recordedLast = 0;  // the recording's frames they took
    std::vector<Break> breaks;
    // Where the stream's frame x was heard, or would have been.
    size_t RecordedAt(size_t x) const {
        long long r = static_cast<long long>(recordedFirst) + static_cast<long long>(x) - static_cast<long long>(first);
        for (const Break& b : breaks)
            if (b.at <= x) r += static_cast<long long>(b.silence) - static_cast<long long>(b.skipped);
        return r < 0 ? 0 : static_cast<size_t>(r);
    }
};

// The smallest shift d below `limit` at which the stream from frame x + d is
// like the recording from frame r; SIZE_MAX where none is.
size_t Fit(const std::vector<int16_t>& rec, size_t r, const std::vector<int16_t>& stream, size_t x, size_t limit,
           size_t until = SIZE_MAX) {
    const size_t recFrames = std::min(rec.size() / kChannels, until);
    const size_t streamFrames = stream.size() / kChannels;
    if (r + kProbe > recFrames) return SIZE_MAX;
    for (size_t d = 0; d < limit && x + d + kProbe <= streamFrames; ++d) {
        size_t i = 0;
        while (i < kProbe && Alike(&rec[(r + i) * kChannels], &stream[(x + d + i) * kChannels])) ++i;
        if (i == kProbe) return d;
    }
    return SIZE_MAX;
}

// From the first sound at or after recording frame `from`: the stream heard
// in order, until the recording leaves it (the sound was cut, or ended) or
// reaches frame `until` (where another sound may begin that the repeating
// tones would let the walk take for this one).
Heard Walk(const std::vector<int16_t>& rec, size_t from, const std::vector<int16_t>& stream, size_t until = SIZE_MAX) {
    Heard h;
    const size_t recFrames = std::min(rec.size() / kChannels, until);
    const size_t streamFrames = stream.size() / kChannels;
    size_t r = from;
    while (r < recFrames && Quiet(rec, r)) ++r;
    const size_t start = Fit(rec, r, stream, 0, kTonePeriod, recFrames);
    if (start == SIZE_MAX) return h;
    h.placed = true;
    h.first = start;
    h.recordedFirst = r;
    size_t x = start;
    while (r < recFrames && x < streamFrames) {
        if (Alike(&rec[r * kChannels], &stream[x * kChannels])) {
            ++r;
            ++x;
            continue;
        }
        const size_t quietFrom = r;
        while (r < recFrames && Quiet(rec, r)) ++r;
        const size_t d = Fit(rec, r, stream, x, kTonePeriod, recFrames);
        if (d == SIZE_MAX) {
            r = quietFrom;
            break;
        }
        h.breaks.push_back({x + d, r - quietFrom, d});
        x += d;
    }
    h.last = x;
    h.recordedLast = r;
    return h;
}

struct PlayedFigures {
    bool placed = false;
    int seams = 0;
    std::vector<double> silence;   // the longest silence at each seam, frames
    std::vector<double> cut;       // frames of a pass's end never heard (PlaySound)
    std::vector<double> lost;      // frames of a pass's start never heard
    std::vector<double> dropouts;  // silence put in elsewhere, frames
    size_t skipped = 0;            // frames skipped after those
    std::vector<double> onsets;    // from each start (PlaySound's call, the first block) to the recording, ms
    std::vector<double> picture;   // a frame's first sample reaching the recording less the frame's drawing, ms
    std::vector<double> count;     // the frame a reading of the count names reaching the recording less the reading, ms
    size_t walked = 0, streamed = 0;  // the stream's frames followed in the recording, of those handed over
};

// A looped stream: each seam is where the stream's frame of a pass's length
// was heard; its silence, the longest within 50 frames of it.
// Also, for each frame drawn and each reading of the count in the stream's
// time (its device counts, from `device` at its first frame), when the sink
// played what they name, as the recording saw it.
PlayedFigures HeardStreamed(const Stretch& stretch, const std::vector<int16_t>& stream, double firstBlockAt,
                            uint64_t device, const std::vector<std::pair<double, int64_t>>& drawn,
                            const std::vector<Reading>& readings) {
    PlayedFigures f;
    const std::vector<int16_t> rec = stretch.Samples();
    const Heard h = Walk(rec, stretch.FramesBy(firstBlockAt), stream);
    if (!h.placed) return f;
    f.walked = h.last;
    f.streamed = stream.size() / kChannels;
    const auto heardAt = [&](int64_t count) {
        const int64_t x = count - static_cast<int64_t>(device);
        if (x < static_cast<int64_t>(h.first) || x >= static_cast<int64_t>(h.last)) return static_cast<double>(NAN);
        return stretch.SeenAt(h.RecordedAt(static_cast<size_t>(x)));
    };
    for (const auto& [at, count] : drawn) {
        const double heard = heardAt(count);
        if (!std::isnan(heard)) f.picture.push_back(heard - at);
    }
    for (const Reading& r : readings) {
        const double heard = heardAt(static_cast<int64_t>(r.count));
        if (!std::isnan(heard)) f.count.push_back(heard - r.at);
    }
    f.placed = true;
    f.lost.push_back(static_cast<double>(h.first));
    f.onsets.push_back(stretch.SeenAt(h.recordedFirst) - firstBlockAt);
    const size_t length = static_cast<size_t>(TheRun().Length());
    for (size_t x = length; x + 50 < h.last; x += length) {
        const size_t r = h.RecordedAt(x);
        ++f.seams;
        f.silence.push_back(static_cast<double>(LongestQuiet(rec, r > 50 ? r - 50 : 0, r + 50).second));
    }
    for (const Break& b : h.breaks) {
        f.dropouts.push_back(static_cast<double>(b.silence));
        f.skipped += b.skipped;
    }
    return f;
}

// The fewest frames c (below the tones' period) such that the recording's
// frames before frame r are the run's before its frame length - c: how much
// of a pass's end was never heard, if it stopped at r. SIZE_MAX if none fits.
size_t EndCut(const std::vector<int16_t>& rec, size_t r, const std::vector<int16_t>& run) {
    const size_t length = run.size() / kChannels;
    if (r < kProbe) return SIZE_MAX;
    for (size_t c = 0; c < kTonePeriod && c + kProbe <= length; ++c) {
        size_t i = 0;
        while (i < kProbe && Alike(&rec[(r - kProbe + i) * kChannels], &run[(length - c - kProbe + i) * kChannels])) ++i;
        if (i == kProbe) return c;
    }
    return SIZE_MAX;
}

// PlaySound's passes. The content cannot tell a pass's start from a dropout
// (the tones repeat), so the time does: the seam is the longest silence in
// the 0.4 s after the recording's place at the moment of the call. Other
// silences of 8 frames or more are the sink's dropouts.
PlayedFigures HeardOld(const Stretch& stretch, const std::vector<int16_t>& run, const std::vector<double>& calls) {
    PlayedFigures f;
    const std::vector<int16_t> rec = stretch.Samples();
    const size_t frames = rec.size() / kChannels;
    std::vector<std::pair<size_t, size_t>> gaps;  // each seam's silence: start, length
    std::vector<size_t> starts;                   // each pass's first frame heard
    size_t first = stretch.FramesBy(calls.front());
    while (first < frames && Quiet(rec, first)) ++first;
    if (first == frames) return f;
    starts.push_back(first);
    for (size_t i = 1; i < calls.size(); ++i) {
        const size_t at = std::max(stretch.FramesBy(calls[i]), starts.back());
        if (at + 17640 > frames) break;
        const auto [gap, quiet] = LongestQuiet(rec, at, at + 17640);
        gaps.push_back({gap, quiet});
        starts.push_back(gap + quiet);
    }
    f.placed = true;
    for (size_t i = 0; i < starts.size(); ++i) {
        f.onsets.push_back(stretch.SeenAt(starts[i]) - calls[i]);
        const size_t lost = Fit(rec, starts[i], run, 0, kTonePeriod);
        if (lost != SIZE_MAX) f.lost.push_back(static_cast<double>(lost));
    }
    for (const auto& [gap, quiet] : gaps) {
        ++f.seams;
        f.silence.push_back(static_cast<double>(quiet));
        const size_t cut = EndCut(rec, gap, run);
        if (cut != SIZE_MAX) f.cut.push_back(static_cast<double>(cut));
    }
    // Dropouts: from the first pass's start to the last silence of the recording.
    size_t last = frames;
    while (last > first && Quiet(rec, last - 1)) --last;
    size_t quiet = 0;
    for (size_t i = first; i < last; ++i) {
        if (Quiet(rec, i)) {
            ++quiet;
            continue;
        }
        const bool seam = std::find(gaps.begin(), gaps.end(), std::make_pair(i - quiet, quiet)) != gaps.end();
        if (quiet >= 8 && !seam) f.dropouts.push_back(static_cast<double>(quiet));
        quiet = 0;
    }
    return f;
}

// --- The old path: a WAV image handed to PlaySound -------------------------------------

void PlayImage(const void* image) {
    if (image)
        PlaySoundA(static_cast<LPCSTR>(image), nullptr, SND_ASYNC | SND_MEMORY);
    else
        PlaySoundA(nullptr, nullptr, 0);
}

struct OldFigures {
    std::vector<double> press, release, home, end, longRelease;
    PlayedFigures played;
    double recordRate = 0;
};

// The old player's sound for a frame chosen: the block itself from the first
// frame, else the rest of the run copied into an image of its own, handed
// over, and the one it replaced freed after.
double OldSoundFrom(uint32_t slot, WaveBuffer& playing) {
    const double start = NowMs();
    if (slot == 0) {
        PlayImage(BuildWaveImage(*g_previewCache));
        const double took = NowMs() - start;
        playing.Free();
        return took;
    }
    WaveBuffer image;
    PlayImage(BuildWaveImageFrom(*g_previewCache, slot, image) ? image.data() : nullptr);
    const double took = NowMs() - start;
    playing = std::move(image);
    return took;
}

OldFigures OldPath(standin::StandinHost& host) {
    OldFigures f;
    WaveBuffer playing;
    // Commands: the press silenced the sound (a held bar was silent), the
    // release copied the rest of the run from the frame, Home played the
    // block itself, End copied the last frame.
    OldSoundFrom(0, playing);
    host.PumpFor(300);
    for (int i = 0; i < kTries; ++i) {
        double start = NowMs();
        PlayImage(nullptr);
        f.press.push_back(NowMs() - start);
        playing.Free();
        host.PumpFor(70);
        f.release.push_back(OldSoundFrom(static_cast<uint32_t>((7 + 13 * i) % kFrames), playing));
        host.PumpFor(200);
        f.end.push_back(OldSoundFrom(kFrames - 1, playing));
        host.PumpFor(100);
        f.home.push_back(OldSoundFrom(0, playing));
        host.PumpFor(200);
    }
    PlayImage(nullptr);
    playing.Free();

    // A release at the first frame of a 10-minute run's sound (44100 Hz
    // stereo): the same allocation, copy and call, on an image made here,
    // since the stand-in's run is short.
    {
        const size_t frames = size_t{600} * 44100;
        std::vector<int16_t> sound(frames * kChannels);
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / 44100.0;
            sound[i * 2] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265358979 * 440 * t));
            sound[i * 2 + 1] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265358979 * 660 * t));
        }
        WaveFormat format{};
        format.channels = kChannels;
        format.sampleRate = 44100;
        format.blockAlign = 4;
        format.byteRate = 44100 * 4;
        format.dataBytes = static_cast<uint32_t>(sound.size() * 2);
        unsigned char header[kWaveImageHeaderBytes];
        EncodeWaveHeader(format, header);
        for (int i = 0; i < 5; ++i) {
            const double start = NowMs();
            WaveBuffer image;
            if (image.Allocate(sizeof header + format.dataBytes)) {
                std::memcpy(image.data(), header, sizeof header);
                std::memcpy(image.data() + sizeof header, sound.data(), format.dataBytes);
                PlayImage(image.data());
            }
            f.longRelease.push_back(NowMs() - start);
            playing = std::move(image);
            host.PumpFor(300);
        }
        PlayImage(nullptr);
        playing.Free();
    }

    // The loop: the whole run again at each pass's start, a pass being the
    // run's frame periods by the clock, as the old schedule kept them.
    host.PumpFor(1000);
    Stretch stretch;
    stretch.Begin();
    const double period = 1000.0 / kFps;
    double passStart = NowMs();
    std::vector<double> calls;
    for (int pass = 0; pass < kPasses; ++pass) {
        calls.push_back(NowMs());
        PlayImage(BuildWaveImage(*g_previewCache));
        while (NowMs() - passStart < kFrames * period) {
            host.Pump();
            Sleep(1);
        }
        passStart = NowMs();  // the old loop took the clock afresh at each pass's end
    }
    PlayImage(nullptr);
    stretch.End(host);
    if (g_monitor.Present()) {
        f.recordRate = stretch.FramesPerSecond();
        const SoundRun run = TheRun();
        const std::vector<int16_t> samples(run.samples, run.samples + run.Length() * run.channels);
        f.played = HeardOld(stretch, samples, calls);
    }
    return f;
}

// --- The device's clock ------------------------------------------------------------------

struct ClockFigures {
    std::vector<double> stepFrames, stepMs;  // how far and how often the count moves
    std::vector<double> ahead;               // frames handed over and not yet counted, ms
    double rateHz = 0;                       // the count's rate by the performance counter
    double startMs = NAN;                    // from the first block to the count's first move
    std::vector<double> lead;                // the count, in ms, less the time since the first block
    size_t readings = 0;
};

ClockFigures DeviceClock(size_t firstReading, size_t lastReading, size_t firstBlock, size_t lastBlock) {
    ClockFigures f;
    if (firstBlock >= lastBlock) return f;
    const int epoch = g_rec.blocks[firstBlock].epoch;
    const uint64_t base = g_rec.blocks[firstBlock].device;
    std::vector<const Reading*> r;
    for (size_t i = firstReading; i < lastReading; ++i)
        if (g_rec.readings[i].epoch == epoch && g_rec.readings[i].at >= g_rec.blocks[firstBlock].at)
            r.push_back(&g_rec.readings[i]);
    f.readings = r.size();
    const Reading* lastMove = nullptr;
    size_t block = firstBlock;
    for (size_t i = 0; i < r.size(); ++i) {
        if (std::isnan(f.startMs) && r[i]->count > base) f.startMs = r[i]->at - g_rec.blocks[firstBlock].at;
        if (i > 0 && r[i]->count != r[i - 1]->count) {
            if (lastMove) {
                f.stepFrames.push_back(static_cast<double>(r[i]->count - r[i - 1]->count));
                f.stepMs.push_back(r[i]->at - lastMove->at);
            }
            lastMove = r[i];
        }
        while (block + 1 < lastBlock && g_rec.blocks[block + 1].at <= r[i]->at && g_rec.blocks[block + 1].epoch == epoch)
            ++block;
        const Block& b = g_rec.blocks[block];
        const double handed = static_cast<double>(b.device + b.frames);
        f.ahead.push_back((handed - static_cast<double>(r[i]->count)) * 1000.0 / g_rec.sampleRate);
        f.lead.push_back(static_cast<double>(r[i]->count - base) * 1000.0 / g_rec.sampleRate -
                         (r[i]->at - g_rec.blocks[firstBlock].at));
    }
    // A least-squares line through the readings once the count moves.
    double n = 0, st = 0, sc = 0, stt = 0, stc = 0;
    for (const Reading* x : r) {
        if (x->count <= base) continue;
        const double t = (x->at - r.front()->at) / 1000.0, c = static_cast<double>(x->count);
        n += 1;
        st += t;
        sc += c;
        stt += t * t;
        stc += t * c;
    }
    if (n > 2) f.rateHz = (n * stc - st * sc) / (n * stt - st * st);
    return f;
}

// --- The count against what the sink played --------------------------------------------

// A playback from the first frame, stopped at the first frame drawn by the
// sound from `target` on, the device's count read just before.
struct StopTry {
    int32_t target = 0;
    bool stopped = false;
    uint64_t count = 0;
    size_t blocksBefore = 0;
};
StopTry g_stop;

void StopAtTarget(const PlaybackTurn& turn) {
    if (PastDeadline()) return;
    if (g_stop.stopped || turn.held || turn.late || !turn.drew || !turn.bySound || turn.frame < g_stop.target) return;
    g_stop.stopped = kRecording.played(g_previewPlayer->sound.device, &g_stop.count);
    StopPlayback(g_previewPlayer);
}

struct StopFigures {
    std::vector<double> lead;    // the count at the stop less the stream's frames the sink played, ms
    std::vector<double> onsets;  // from the first block to its first frame in the recording, ms
    std::vector<double> lost;    // the stream's first frames never heard
    std::vector<double> count;   // the frame each reading names reaching the recording, less the reading, ms
    int tries = 0, placed = 0;
    int dropouts = 0;            // in those playbacks, before the stop
};

StopFigures Stops(standin::StandinHost& host) {
    StopFigures f;
    std::vector<StopTry> tries;
    std::vector<size_t> ends;  // the blocks handed over by the end of each try
    Stretch stretch;
    stretch.Begin();
    for (int i = 0; i < 6; ++i) {
        g_stop = StopTry{};
        g_stop.target = 12 + 8 * i;
        g_stop.blocksBefore = g_rec.blocks.size();
        g_playbackObserver = StopAtTarget;
        g_deadline = NowMs() + 30000;
        host.SendCommand(CMD_PLAY);
        g_playbackObserver = nullptr;
        host.PumpFor(400);
        if (!g_stop.stopped) continue;
        tries.push_back(g_stop);
        ends.push_back(g_rec.blocks.size());
    }
    stretch.End(host);
    f.tries = static_cast<int>(tries.size());
    if (!g_monitor.Present()) return f;
    const std::vector<int16_t> rec = stretch.Samples();
    for (size_t i = 0; i < tries.size(); ++i) {
        const auto [start, end] = StreamBlocks(tries[i].blocksBefore, ends[i]);
        if (start == end) continue;
        // Up to where the next playback's sound can begin.
        const size_t next = i + 1 < tries.size() ? tries[i + 1].blocksBefore : g_rec.blocks.size();
        const size_t until = next < g_rec.blocks.size() ? stretch.FramesBy(g_rec.blocks[next].at) : SIZE_MAX;
        const Heard h = Walk(rec, stretch.FramesBy(g_rec.blocks[start].at), HandedFrom(start, end), until);
        if (!h.placed) continue;
        ++f.placed;
        // The stream's frames counted by the device, less those it was
        // heard to reach before the cut.
        const double counted = static_cast<double>(tries[i].count - g_rec.blocks[start].device);
        f.lead.push_back((counted - static_cast<double>(h.last)) * 1000.0 / g_rec.sampleRate);
        f.onsets.push_back(stretch.SeenAt(h.recordedFirst) - g_rec.blocks[start].at);
        f.lost.push_back(static_cast<double>(h.first));
        f.dropouts += static_cast<int>(h.breaks.size());
        for (const Reading& r : g_rec.readings) {
            if (r.epoch != g_rec.blocks[start].epoch || r.at < g_rec.blocks[start].at) continue;
            const int64_t x = static_cast<int64_t>(r.count) - static_cast<int64_t>(g_rec.blocks[start].device);
            if (x < static_cast<int64_t>(h.first) || x >= static_cast<int64_t>(h.last)) continue;
            f.count.push_back(stretch.SeenAt(h.RecordedAt(static_cast<size_t>(x))) - r.at);
        }
    }
    return f;
}

// --- 5. Cuts, a scrub and a modal loop --------------------------------------------------

// The device's count, read by the benchmark where the player reads none (the
// bar held, a modal loop, after a stop), recorded with the player's readings.
void ReadCount() {
    SoundDevice* device = g_previewPlayer ? g_previewPlayer->sound.device : nullptr;
    uint64_t played = 0;
    if (device) kRecording.played(device, &played);
}


// The modal loop's own timer reads the count and ends it after kModalMs (one
// timer: a second, slower one may starve behind a 1 ms one here).
INT_PTR CALLBACK ModalProc(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        SetTimer(dialog, 1, 1, nullptr);
        return TRUE;
    }
    if (message == WM_TIMER) {
        ReadCount();
        if (NowMs() - g_modalOpened >= kModalMs) EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}

// A modal dialog held open for kModalMs: the system's own modal loop on the
// window thread, as a menu's or a dialog's, in which no playback loop runs.
// A child of the benchmark's hidden window, so that nothing is shown: on a
// display without a window manager, Wine waits up to 2 s for a top-level
// window to be withdrawn as it closes, which would double the hold.
void HoldModal() {
    struct alignas(4) Template {
        DLGTEMPLATE head;
        WORD menu, windowClass, title;
    } t{};
    t.head.style = WS_CHILD | WS_VISIBLE;
    t.head.cx = 120;
    t.head.cy = 40;
    g_modalOpened = NowMs();
    DialogBoxIndirectParamA(GetModuleHandleA(nullptr), &t.head, g_helper, ModalProc, 0);
    g_modalClosed = NowMs();
}

LRESULT CALLBACK HelperProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kReadMessage) {
        if (g_previewPlayer && g_previewPlayer->scrubbing) ReadCount();
        return 0;
    }
    if (message == kActMessage) {
        void (*act)() = g_act;
        g_act = nullptr;
        if (act) act();
        return 0;
    }
    if (message == kModalMessage) {
        HoldModal();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

bool CreateHelper() {
    WNDCLASSA c{};
    c.lpfnWndProc = HelperProc;
    c.hInstance = GetModuleHandleA(nullptr);
    c.lpszClassName = "TavelinSoundBenchHelper";
    if (!RegisterClassA(&c)) return false;
    g_helper = CreateWindowExA(0, c.lpszClassName, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, c.hInstance, nullptr);
    return g_helper != nullptr;
}

// Pumps the window thread for `ms`, reading the count every millisecond or so.
void PumpReading(standin::StandinHost& host, double ms) {
    const double until = NowMs() + ms;
    while (NowMs() < until) {
        host.Pump();
        ReadCount();
        Sleep(1);
    }
}

// The readings of the count in [from, to) of the performance counter.
std::vector<Reading> ReadingsBetween(const Recording& record, double from, double to) {
    std::vector<Reading> out;
    for (const Reading& r : record.readings)
        if (r.at >= from && r.at < to) out.push_back(r);
    return out;
}

// The frames counted in [from, to): the count's rise in each device epoch,
// from `count` at `from` in `epoch`, from 0 in each later one.
uint64_t CountedBetween(const Recording& record, double from, double to, int epoch, uint64_t count,
                        double* lastMove) {
    uint64_t total = 0;
    int at = epoch;
    uint64_t base = count, top = count;
    for (const Reading& r : ReadingsBetween(record, from, to)) {
        if (r.epoch < epoch) continue;
        if (r.epoch != at) {
            total += top - base;
            at = r.epoch;
            base = top = 0;
        }
        if (r.count > top) {
            top = r.count;
            *lastMove = r.at;
        }
    }
    return total + (top - base);
}

// (b) A press on the bar (or the End key, a seek) during a looped playback,
// then, from a timer about 10 ms later, the stop command: how much of the
// sound that played before the stop is played after it.
struct CutTry {
    bool seek = false;
    int drawn = 0;
    bool pressed = false, stopped = false;
    int32_t frame = 0;
    double pressAt = 0, stopAt = 0, quietAt = 0;
    int epoch = 0;
    uint64_t count = 0;  // the count read just before the stop
};
CutTry g_cut;
standin::StandinHost* g_host = nullptr;
POINT g_bar{};  // the bar's row and the client's width

int BarX(int32_t frame) { return BarColumnOf(frame, kFrames, g_bar.x); }

void StopAfterPress() {
    uint64_t count = 0;
    SoundDevice* device = g_previewPlayer->sound.device;
    {
        const std::lock_guard<std::mutex> hold(g_recLock);
        g_cut.epoch = g_rec.epoch;
    }
    if (device) kRecording.played(device, &count);
    g_cut.count = count;
    g_cut.stopAt = NowMs();
    g_cut.stopped = true;
    g_host->SendCommand(CMD_STOP);
}

void PressThenStop(const PlaybackTurn& turn) {
    if (PastDeadline() || g_cut.pressed || turn.held || turn.late || !turn.drew || !turn.bySound) return;
    if (++g_cut.drawn < 20) return;
    g_cut.pressed = true;
    g_cut.pressAt = NowMs();
    if (g_cut.seek)
        g_host->SendKey(VK_END);
    else
        g_host->SendMouse(WM_LBUTTONDOWN, BarX(g_cut.frame), g_bar.y, MK_LBUTTON);
    g_act = StopAfterPress;
    g_poster.actAt = g_cut.pressAt + 10;
}

struct CutFigures {
    std::vector<double> delay;           // from the press to the stop, ms
    std::vector<double> counted;         // counted after the stop, ms
    std::vector<double> lastMove;        // from the stop to the count's last move, ms
    std::vector<double> heard, lastHeard;  // in the recording: sound after the stop, its last frame's arrival
    int tries = 0;
};

CutFigures CutsAfterPresses(standin::StandinHost& host, bool seek) {
    CutFigures f;
    Stretch stretch;
    stretch.Begin();
    std::vector<CutTry> tries;
    for (int i = 0; i < 6; ++i) {
        g_cut = CutTry{};
        g_cut.seek = seek;
        g_cut.frame = 37 + 3 * i;
        g_playbackObserver = PressThenStop;
        g_deadline = NowMs() + 30000;
        g_settings.playLoop = true;
        host.SendCommand(CMD_PLAY);
        g_playbackObserver = nullptr;
        g_poster.actAt = 0;
        host.Pump();
        g_act = nullptr;
        g_settings.playLoop = false;
        PumpReading(host, 700);
        g_cut.quietAt = NowMs();
        // The bar let go where it was pressed: after the stop it plays that
        // frame's grain, after the stretch measured.
        if (!seek) host.SendMouse(WM_LBUTTONUP, BarX(g_cut.frame), g_bar.y);
        host.PumpFor(400);
        if (g_cut.stopped) tries.push_back(g_cut);
    }
    stretch.End(host);
    f.tries = static_cast<int>(tries.size());
    const std::vector<int16_t> rec = g_monitor.Present() ? stretch.Samples() : std::vector<int16_t>{};
    const Recording record = RecordNow();
    for (const CutTry& t : tries) {
        f.delay.push_back(t.stopAt - t.pressAt);
        double last = t.stopAt;
        const uint64_t counted = CountedBetween(record, t.stopAt, t.quietAt, t.epoch, t.count, &last);
        f.counted.push_back(static_cast<double>(counted) * 1000.0 / record.sampleRate);
        f.lastMove.push_back(last - t.stopAt);
        if (rec.empty()) continue;
        // Frames reaching the file after the stop were played after it, but
        // for the recorder's own delay (its 10 ms fragment and more).
        const size_t from = stretch.FramesBy(t.stopAt), to = std::min(stretch.FramesBy(t.quietAt), rec.size() / kChannels);
        size_t sounding = 0, lastSound = from;
        for (size_t i = from; i < to; ++i)
            if (!Quiet(rec, i)) {
                ++sounding;
                lastSound = i;
            }
        f.heard.push_back(static_cast<double>(sounding) * 1000.0 / 44100.0);
        if (sounding > 0) f.lastHeard.push_back(stretch.SeenAt(lastSound) - t.stopAt);
    }
    return f;
}

// (c) A fast scrub with nothing playing: the bar pressed, then moved to
// another frame every 15 ms. Each move plays its frame's grain; a grain is
// stale when the device's count first reaches it after a newer move.
struct Move {
    double at = 0;
    size_t firstBlock = 0, lastBlock = 0;  // the blocks handed over for it
    SpanHistory spans;                      // the player's, right after it
};

struct ScrubFigures {
    int moves = 0, grains = 0, heard = 0;
    int behind = 0;  // first reached after the next move
    int stale = 0;   // first reached after two newer moves or more: the hand had gone on twice
    std::vector<double> staleMs;  // of each stale grain, heard
    std::vector<double> reach;    // from a move to the count reaching its grain, ms
    double readEvery = NAN;       // ms between readings, median
    std::vector<double> spacing;  // ms between moves, as they were made (a busy machine stretches them)
};

ScrubFigures FastScrub(standin::StandinHost& host) {
    ScrubFigures f;
    std::vector<Move> moves;
    const size_t firstReading = RecordNow().readings.size();
    constexpr int kMoves = 40;
    const double start = NowMs();
    for (int i = 0; i <= kMoves; ++i) {
        while (NowMs() < start + 15.0 * i) {
            host.Pump();
            ReadCount();
            Sleep(1);
        }
        Move m;
        m.at = NowMs();
        m.firstBlock = BlocksHanded();
        const int32_t frame = (5 + 7 * i) % kFrames;
        if (i == 0)
            host.SendMouse(WM_LBUTTONDOWN, BarX(frame), g_bar.y, MK_LBUTTON);
        else
            host.SendMouse(WM_MOUSEMOVE, BarX(frame), g_bar.y, MK_LBUTTON);
        m.lastBlock = BlocksHanded();
        m.spans = LockedSpans();
        moves.push_back(m);
    }
    PumpReading(host, 600);
    host.SendMouse(WM_LBUTTONUP, BarX((5 + 7 * kMoves) % kFrames), g_bar.y);
    host.PumpFor(300);
    f.moves = static_cast<int>(moves.size());
    const Recording record = RecordNow();
    std::vector<double> gaps;
    for (size_t i = firstReading + 1; i < record.readings.size(); ++i)
        gaps.push_back(record.readings[i].at - record.readings[i - 1].at);
    f.readEvery = bench::Percentile(gaps, 0.5);
    for (size_t i = 1; i < moves.size(); ++i) f.spacing.push_back(moves[i].at - moves[i - 1].at);
    for (size_t n = 0; n < moves.size(); ++n) {
        const Move& m = moves[n];
        // The grain: the blocks handed over for the move but a ramp down of what it cut.
        const Block* first = nullptr;
        uint64_t frames = 0;
        for (size_t b = m.firstBlock; b < m.lastBlock; ++b) {
            const Block& block = record.blocks[b];
            bool tail = false;
            for (int32_t j = 0; j < m.spans.count; ++j) {
                const SoundSpan& s = m.spans.spans[(m.spans.first + j) % kSpanHistory];
                tail = tail || (s.tail && s.startCount == static_cast<int64_t>(block.device));
            }
            if (tail) continue;
            if (!first) first = &block;
            frames += block.frames;
        }
        if (!first) continue;
        ++f.grains;
        const double next = n + 1 < moves.size() ? moves[n + 1].at : INFINITY;
        const double afterNext = n + 2 < moves.size() ? moves[n + 2].at : INFINITY;
        double reached = NAN;
        uint64_t top = first->device;
        for (size_t r = firstReading; r < record.readings.size(); ++r) {
            const Reading& x = record.readings[r];
            if (x.epoch != first->epoch || x.count <= first->device) continue;
            if (std::isnan(reached)) reached = x.at;
            top = std::max(top, std::min<uint64_t>(x.count, first->device + frames));
        }
        if (std::isnan(reached)) continue;
        ++f.heard;
        f.reach.push_back(reached - m.at);
        f.behind += reached > next && reached <= afterNext;
        if (reached > afterNext) {
            ++f.stale;
            f.staleMs.push_back(static_cast<double>(top - first->device) * 1000.0 / record.sampleRate);
        }
    }
    return f;
}

// (d) A modal loop held open for 2 s during a looped playback, posted from
// the playback and run by its pump: where the device ran dry (its count
// reached all it was handed before the next block came), and silence in
// what the sink played.
struct ModalRun {
    int drawn = 0, after = 0;
    bool posted = false;
    double startAt = 0, stopAt = 0;
};
ModalRun g_modal;

void PostModal(const PlaybackTurn& turn) {
    if (PastDeadline() || turn.held || turn.late || !turn.drew) return;
    ++g_modal.drawn;
    if (!g_modal.posted && g_modal.drawn == 30) {
        g_modal.posted = true;
        PostMessageA(g_helper, kModalMessage, 0, 0);
    }
    if (g_modalClosed > 0 && ++g_modal.after == 45) {
        g_modal.stopAt = NowMs();
        StopPlayback(g_previewPlayer);
    }
}

struct Gaps {
    int count = 0;
    int during = 0;            // of them, beginning while the modal loop ran (or within 0.5 s after)
    double totalMs = 0, longestMs = 0;
};

struct ModalFigures {
    bool held = false;
    double heldMs = 0;
    Gaps dry, silent;
    bool recorded = false;
};

ModalFigures ModalDuringPlayback(standin::StandinHost& host) {
    ModalFigures f;
    g_modal = ModalRun{};
    g_modalOpened = g_modalClosed = 0;
    const size_t firstBlock = BlocksHanded(), firstReading = RecordNow().readings.size();
    Stretch stretch;
    stretch.Begin();
    g_settings.playLoop = true;
    g_playbackObserver = PostModal;
    g_deadline = NowMs() + 60000;
    g_modal.startAt = NowMs();
    host.SendCommand(CMD_PLAY);
    g_playbackObserver = nullptr;
    g_settings.playLoop = false;
    if (g_modal.stopAt == 0) g_modal.stopAt = NowMs();
    stretch.End(host);
    f.held = g_modalClosed > 0;
    f.heldMs = g_modalClosed - g_modalOpened;
    const auto inModal = [&](double at) { return at >= g_modalOpened && at < g_modalClosed + 500; };
    const Recording record = RecordNow();
    const std::vector<Reading>& readings = record.readings;
    const std::vector<Block>& blocks = record.blocks;
    // Dry by the count: a reading at or past everything handed over in its
    // epoch, until the next block comes.
    for (size_t r = firstReading; r < readings.size(); ++r) {
        const Reading& x = readings[r];
        if (x.at >= g_modal.stopAt) break;
        uint64_t handed = 0;
        size_t b = firstBlock;
        for (; b < blocks.size() && blocks[b].at <= x.at; ++b)
            if (blocks[b].epoch == x.epoch) handed = blocks[b].device + blocks[b].frames;
        if (handed == 0 || x.count < handed) continue;
        const double until = b < blocks.size() ? std::min(blocks[b].at, g_modal.stopAt) : g_modal.stopAt;
        const double length = until - x.at;
        ++f.dry.count;
        f.dry.during += inModal(x.at);
        f.dry.totalMs += length;
        f.dry.longestMs = std::max(f.dry.longestMs, length);
        while (r + 1 < readings.size() && readings[r + 1].at < until) ++r;
    }
    if (!g_monitor.Present()) return f;
    // Silent in the recording: from the playback's first sound to the stop,
    // runs of 8 frames or more (the run's tones loop without a seam).
    const std::vector<int16_t> rec = stretch.Samples();
    const size_t end = std::min(stretch.FramesBy(g_modal.stopAt), rec.size() / kChannels);
    size_t i = stretch.FramesBy(g_modal.startAt);
    while (i < end && Quiet(rec, i)) ++i;
    f.recorded = i < end;
    size_t quiet = 0;
    for (; i < end; ++i) {
        if (Quiet(rec, i)) {
            ++quiet;
            continue;
        }
        if (quiet >= 8) {
            const double ms = static_cast<double>(quiet) * 1000.0 / 44100.0;
            ++f.silent.count;
            f.silent.during += inModal(stretch.SeenAt(i - quiet));
            f.silent.totalMs += ms;
            f.silent.longestMs = std::max(f.silent.longestMs, ms);
        }
        quiet = 0;
    }
    return f;
}

std::string GapLine(const Gaps& g) {
    char text[160];
    std::snprintf(text, sizeof text, "%d (%d in the modal loop or the 0.5 s after), %.1f ms in all, the longest %.1f ms",
                  g.count, g.during, g.totalMs, g.longestMs);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    bool busy = false;  // the script runs two busy loops beside the program
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--busy") == 0) busy = true;
        if (std::strncmp(argv[i], "--monitor=", 10) == 0 && !g_monitor.Open(argv[i] + 10))
            std::printf("sound: the monitor's recording %s does not open: played seams not measured\n", argv[i] + 10);
    }

    standin::Project project = bench::Project720(kFrames, kFps, kSamplesPerFrame);
    project.channels = kChannels;
    standin::StandinHost host(project);
    host.Attach(GetFilterTableRecord());
    host.SetSetting(setting_keys::kUseMemory, 400);
    host.SetSetting(setting_keys::kViewSize, kViewFit);
    host.SetSetting(setting_keys::kPlayMode, 0);
    host.SetSetting(setting_keys::kPlayLoop, 0);
    if (!host.Start()) {
        std::printf("sound: the host did not start: %s\n", host.Error().c_str());
        return 1;
    }
    host.ResizeClient(960, 540 + kBandHeight);
    const std::string load = LoadAverage();
    if (!bench::LoadWholeRun(host)) return 1;
    const SIZE client = host.ClientSize();
    if (g_previewCache->loadedCount.load() != kFrames) {
        std::printf("sound: loaded %u frames, not %d\n", g_previewCache->loadedCount.load(), kFrames);
        return 1;
    }
    std::printf("sound: %d frames of %dx%d at %d fps, %d Hz stereo (the demo's 440 and 660 Hz tones, a 2 s run "
                "whose ends join), client %ldx%ld\n",
                kFrames, g_previewCache->video->width, g_previewCache->video->height, kFps, kSamplesPerFrame * kFps,
                client.cx, client.cy);
    std::printf("  a shared machine (load average %s at the start)%s: figures vary from run to run\n", load.c_str(),
                busy ? ", two busy loops beside the program" : "");
    if (!CreateHelper()) {
        std::printf("sound: the benchmark's own window did not open\n");
        return 1;
    }
    g_host = &host;
    g_poster.Start();
    g_bar = POINT{static_cast<LONG>(client.cx), static_cast<LONG>(client.cy) - 1};

    g_system = g_soundDevice;
    if (!g_system) {
        std::printf("  no sound device seam: nothing to measure\n");
        return 0;
    }
    g_soundDevice = &kRecording;
    g_settings.playLoop = true;

    // 2 and 3: a looped playback of kPasses passes.
    Stretch streamed;
    streamed.Begin();
    g_positions.firstBlock = g_rec.blocks.size();
    g_positions.firstReading = g_rec.readings.size();
    g_playbackObserver = WatchPositions;
    g_deadline = NowMs() + 120000;
    host.SendCommand(CMD_PLAY);
    g_playbackObserver = nullptr;
    const size_t positionsLastBlock = g_rec.blocks.size();
    const size_t positionsLastReading = g_rec.readings.size();
    streamed.End(host);
    if (g_rec.opens == 0) {
        std::printf("  the system's device did not open (no sound here): the playback was paced by the clock\n");
        return 0;
    }
    std::printf("  the system's device: %u Hz, %d channels, %d blocks of %u frames (%.0f ms)\n", g_rec.sampleRate,
                g_rec.channels, g_rec.blockCount, g_rec.blockFrames, g_rec.blockFrames * 1000.0 / g_rec.sampleRate);
    g_settings.playLoop = false;

    // 4: stops, the count against what the sink played.
    const StopFigures stops = Stops(host);

    // 1: commands during a looped playback.
    g_settings.playLoop = true;
    g_commands.host = &host;
    g_commands.y = static_cast<int>(client.cy) - 1;
    g_commands.width = static_cast<int>(client.cx);
    g_playbackObserver = DriveCommands;
    g_deadline = NowMs() + 180000;
    host.SendCommand(CMD_PLAY);
    g_poster.reading = false;
    g_playbackObserver = nullptr;
    g_settings.playLoop = false;
    host.PumpFor(500);

    // 5: a stop after a press or a seek, a fast scrub, a modal loop.
    const CutFigures pressCuts = CutsAfterPresses(host, false);
    const CutFigures seekCuts = CutsAfterPresses(host, true);
    host.PumpFor(500);
    const ScrubFigures scrub = FastScrub(host);
    host.PumpFor(500);
    const ModalFigures modal = ModalDuringPlayback(host);

    CommandFigures press, release, seek;
    Analyse(Command::Press, press);
    Analyse(Command::Release, release);
    Analyse(Command::Home, seek);
    Analyse(Command::End, seek);

    // The old path, with the streamed device idle.
    const OldFigures old = OldPath(host);

    // What the sink played of the looped playback.
    const Positions& p = g_positions;
    PlayedFigures played;
    if (g_monitor.Present()) {
        const auto [start, end] = StreamBlocks(p.firstBlock, positionsLastBlock);
        if (start < end) {
            std::vector<Reading> readings;
            for (size_t i = p.firstReading; i < positionsLastReading; ++i)
                if (g_rec.readings[i].epoch == g_rec.blocks[start].epoch) readings.push_back(g_rec.readings[i]);
            played = HeardStreamed(streamed, HandedFrom(start, end), g_rec.blocks[start].at, g_rec.blocks[start].device,
                                   p.drawn, readings);
        }
    }
    // --- The figures ---
    const double block = g_rec.blockFrames * 1000.0 / g_rec.sampleRate;
    std::printf("\n1. From a command during playback to the chosen frame's first sample handed to the device\n");
    std::printf("   (the performance counter before the message is sent, synchronously from the playback\n"
                "   observer, to the device's return from taking the block that begins with the frame's first\n"
                "   sample, as the player's spans place it; %d tries each; a block is %.0f ms)\n",
                kTries, block);
    std::printf("   streamed, to the block handed over:\n");
    std::printf("     a press on the bar (a grain)   %s\n", Spread(press.handed).c_str());
    std::printf("     its release                    %s\n", Spread(release.handed).c_str());
    std::printf("     Home / End (a seek)            %s\n", Spread(seek.handed).c_str());
    std::printf("   of which the sound's own part (from the cut's reading of the count to the block; before\n"
                "   it, a press and a seek draw the frame first):\n");
    std::printf("     press | release | Home, End    %s | %s | %s\n", Spread(press.own).c_str(),
                Spread(release.own).c_str(), Spread(seek.own).c_str());
    std::printf("   streamed, to the first reading of the device's count past that sample (the count says it\n"
                "   is played; read by the player every %u ms at most, never while the bar is held; the count\n"
                "   runs ahead of what the sink plays, see 4):\n",
                kSoundBlockMs / 2);
    std::printf("     its release                    %s\n", Spread(release.reached).c_str());
    std::printf("     Home / End                     %s\n", Spread(seek.reached).c_str());
    if (press.unmatched + release.unmatched + seek.unmatched)
        std::printf("     (commands whose frame's block was not found: %d, %d, %d)\n", press.unmatched,
                    release.unmatched, seek.unmatched);
    if (press.silent + release.silent + seek.silent)
        std::printf("     (commands sent after the player had given the device up as stalled, not counted: %d, %d, %d)\n",
                    press.silent, release.silent, seek.silent);
    if (g_rec.opens > 1)
        std::printf("     the device was opened %d times: the player gives it up when its count stands still for\n"
                    "     %u ms with sound queued, and opens it again when next asked for sound\n",
                    g_rec.opens, kSoundStallMs);
    std::printf("   PlaySound, from the command to PlaySound's return (the image made, then the call; the old\n"
                "   player did this on the window thread, its picture's deadlines counting from the command):\n");
    std::printf("     a press (PlaySound(NULL): silence, no grain)  %s\n", Spread(old.press).c_str());
    std::printf("     its release (the rest of the run copied)      %s\n", Spread(old.release).c_str());
    std::printf("     Home (the block itself, a header written)     %s\n", Spread(old.home).c_str());
    std::printf("     End (the last frame copied)                   %s\n", Spread(old.end).c_str());
    std::printf("     a release in a 10-minute run (101 MB copied)  %s\n", Spread(old.longRelease).c_str());
    std::printf("   When PlaySound's first sample is played, the program cannot know: it reports no position.\n");

    const double period = 1000.0 / kFps;
    std::printf("\n2. The frame on the screen against its sound (%d passes looped; a frame lasts %.1f ms)\n", kPasses,
                period);
    std::printf("   streamed, by the device's count: at each frame drawn while the sound leads, read after the\n"
                "   drawing, the count less its count at the frame's first sample (from the player's spans);\n"
                "   above 0: drawn after its sound began, by the count, which moves in steps (see 4):\n");
    std::printf("     %s\n", Spread(p.ms, "ms", true).c_str());
    std::printf("   the same, the count less the lead the player takes off it (what the count ran ahead of the\n"
                "   time since the first block, early on):\n");
    std::printf("     %s\n", Spread(p.lessLead, "ms", true).c_str());
    std::vector<double> below;
    for (double v : p.ms)
        if (v < 0) below.push_back(v);
    std::printf("     frames drawn %d (by the clock %d), passed over %d, drawn before their sound %zu, unplaced %d\n",
                p.shown, p.byClock, p.late, below.size(), p.unresolved);
    if (!played.picture.empty()) {
        std::printf("   streamed, by what the null sink played: when the frame's first sample reached the monitor's\n"
                    "   recording, less when the frame was drawn; above 0: the picture came first (late by up to\n"
                    "   the recorder's 10 ms fragment and its own delay):\n");
        std::printf("     %s\n", Spread(played.picture, "ms", true).c_str());
    }
    std::printf("   PlaySound: the program cannot know (it reports no position). By its schedule the old loop\n"
                "   drew frame k at the start of period k - 1: one period (%.1f ms) before the image reached\n"
                "   frame k's samples, and the system's output latency after the call came on top.\n",
                period);
    if (!old.played.onsets.empty()) {
        std::vector<double> early;
        for (double onset : old.played.onsets) early.push_back(period + onset);
        std::printf("   By the same recording, PlaySound's first frame reached it after each call of the loop as in\n"
                    "   4, so its picture came first by about one period more than that (derived from the schedule,\n"
                    "   not measured frame by frame):\n");
        std::printf("     %s\n", Spread(early, "ms", true).c_str());
    }

    const SeamFigures handed = HandedSeams(p.firstBlock, positionsLastBlock);
    std::printf("\n3. The gap at a loop seam, in frames of samples (%d passes looped; %.0f frames a ms)\n", kPasses,
                g_rec.sampleRate / 1000.0);
    std::printf("   streamed, in the blocks handed over: each pass compared with the run, the next pass found\n"
                "   where the run's first frame of samples comes again:\n");
    std::printf("     seams %d; inserted %s; samples unlike the run's %d\n", handed.found,
                Spread(handed.inserted, "frames", true).c_str(), handed.changed);
    std::printf("     the longest silence (both channels within %d of 0) within 50 frames of the seam:\n"
                "       %s\n",
                kQuiet, Spread(handed.silence, "frames", true).c_str());
    std::printf("   PlaySound: the image holds the run, nothing is put in it; the old loop called PlaySound\n"
                "   afresh at each pass's start by the clock, and what that costs is only heard.\n");
    if (played.placed && old.played.placed) {
        std::printf("   in what the null sink played, its monitor recorded beside the program and followed frame by\n"
                    "   frame beside what was to be played (the longest silence at each seam; the sink's own\n"
                    "   dropouts elsewhere: silence put in, and frames of the stream skipped after it):\n");
        std::printf("     streamed   seams %d; silence %s\n", played.seams,
                    Spread(played.silence, "frames", true).c_str());
        std::printf("                followed %zu of %zu frames handed over (a dropout that skips more than the\n"
                    "                tones' 0.1 s period ends it); the first %.0f frames never heard\n",
                    played.walked, played.streamed, played.lost.front());
        std::printf("                dropouts %zu: %s; %zu frames skipped\n", played.dropouts.size(),
                    Spread(played.dropouts, "frames", true).c_str(), played.skipped);
        std::printf("     PlaySound  seams %d (each the longest silence in the 0.4 s after the recording's place at\n"
                    "                the call: the tones repeat, so only the time tells a restart from a dropout)\n",
                    old.played.seams);
        std::printf("                silence %s\n", Spread(old.played.silence, "frames", true).c_str());
        std::printf("                the pass's end never heard %s\n", Spread(old.played.cut, "frames", true).c_str());
        std::printf("                the run's start never heard %s\n", Spread(old.played.lost, "frames", true).c_str());
        std::printf("                dropouts %zu: %s\n", old.played.dropouts.size(),
                    Spread(old.played.dropouts, "frames", true).c_str());
        std::printf("     (the recording grew at %.0f and %.0f frames a second by the performance counter; the\n"
                    "     tones repeat every 0.1 s, so frames skipped are known only to within that: the fewest)\n",
                    streamed.FramesPerSecond(), old.recordRate);
    } else if (g_monitor.Present()) {
        std::printf("   in what was played: the recording does not follow what was handed over (%s, %s)\n",
                    played.placed ? "streamed placed" : "streamed not placed",
                    old.played.placed ? "PlaySound placed" : "PlaySound not placed");
    } else {
        std::printf("   in what was played: not measured (no --monitor=FILE: run tools/sound-bench.sh where a null\n"
                    "   sink's monitor can be recorded)\n");
    }

    const ClockFigures clock = DeviceClock(p.firstReading, positionsLastReading, p.firstBlock, positionsLastBlock);
    std::printf("\n4. The device's count here, as the player read it in the looped playback (%zu readings)\n",
                clock.readings);
    std::printf("   from the first block handed over to the count's first move: %.1f ms\n", clock.startMs);
    std::printf("   each move of the count: %s\n", Spread(clock.stepFrames, "frames", true).c_str());
    std::printf("   the time between moves: %s\n", Spread(clock.stepMs, "ms", true).c_str());
    std::printf("   the count (as ms) less the time since the first block: %s; at the end %.1f\n",
                Spread(clock.lead, "ms", true).c_str(), clock.lead.empty() ? NAN : clock.lead.back());
    std::printf("   the count's rate by the performance counter: %.1f Hz (%+.0f ppm of %u)\n", clock.rateHz,
                (clock.rateHz / g_rec.sampleRate - 1) * 1e6, g_rec.sampleRate);
    std::printf("   handed over and not yet counted: %s\n", Spread(clock.ahead, "ms", true).c_str());
    if (g_monitor.Present()) {
        std::printf("   against the null sink's monitor:\n");
        std::printf("   - the frame each reading names reaching the recording, less the reading (late by up to\n"
                    "     the recorder's 10 ms fragment and its delay; above 0: the count ran ahead):\n");
        std::printf("       in the looped playback   %s\n", Spread(played.count, "ms", true).c_str());
        std::printf("       in %d short playbacks     %s\n", stops.tries, Spread(stops.count, "ms", true).c_str());
        std::printf("   - %d playbacks from the first frame, each stopped at a frame drawn, the count read just\n"
                    "     before the stop (%d followed in the recording, with %d dropouts): the count less the\n"
                    "     stream's frames heard before the cut   %s\n",
                    stops.tries, stops.placed, stops.dropouts, Spread(stops.lead, "ms", true).c_str());
        std::printf("     their first frames never heard        %s\n", Spread(stops.lost, "frames", true).c_str());
        std::printf("   - from a sound's start to its first frame in the recording (late as above, alike on both\n"
                    "     paths):\n");
        std::vector<double> onsets = stops.onsets;
        if (!played.onsets.empty()) onsets.push_back(played.onsets.front());
        std::printf("       streamed, from the first block handed over   %s\n", Spread(onsets, "ms", true).c_str());
        std::printf("       PlaySound, from each call of the loop        %s\n",
                    Spread(old.played.onsets, "ms", true).c_str());
    } else {
        std::printf("   against what was played: not measured (no recording of the null sink's monitor)\n");
    }

    const double goal = clock.startMs + block;
    std::printf("\n5. Cuts, a scrub and a modal loop, by the device's count (which runs ahead of what the sink\n"
                "   plays, see 4) and, where recorded, by what the sink played; the device's start-up here\n"
                "   (4: the first block to the count's first move) %.1f ms, a block %.0f ms\n",
                clock.startMs, block);
    std::printf("   a. a command's sound heard: from the command to the first reading of the count past its\n"
                "      frame's first sample (goal: within the start-up plus a block, %.1f ms; while the bar is\n"
                "      held the benchmark reads the count every ms or so, the player every %u ms at most)\n",
                goal, kSoundBlockMs / 2);
    std::printf("      a press on the bar (a grain)  %s\n", Spread(press.reached, "ms", true).c_str());
    std::printf("      Home / End (a seek)           %s\n", Spread(seek.reached, "ms", true).c_str());
    const auto cutLines = [&](const char* what, const CutFigures& c) {
        std::printf("      %s, %d tries: the stop came %s after it\n", what, c.tries, Spread(c.delay, "ms").c_str());
        std::printf("        counted after the stop           %s\n", Spread(c.counted, "ms", true).c_str());
        std::printf("        the count's last move after it   %s\n", Spread(c.lastMove, "ms", true).c_str());
        if (!c.heard.empty()) {
            std::printf("        sound recorded after the stop    %s\n", Spread(c.heard, "ms", true).c_str());
            std::printf("        its last frame's arrival         %s\n", Spread(c.lastHeard, "ms", true).c_str());
        }
    };
    std::printf("   b. a stop 10 ms after a press (posted by a thread of the benchmark, run by the playback's\n"
                "      pump): how much sound the device played past the stop (goal: by the count, no more\n"
                "      than a 3 ms fade; in the recording, nothing past the start-up plus the fade, %.1f ms;\n"
                "      the recording's figures include the recorder's own delay, its 10 ms fragment and more:\n"
                "      a sound's first frame reaches it %s after its first block, see 4)\n",
                clock.startMs + 3, Spread(stops.onsets, "ms").c_str());
    cutLines("a press on the bar", pressCuts);
    cutLines("the End key (a seek)", seekCuts);
    std::printf("   c. a fast scrub, nothing playing: a press and %d moves of the bar 15 ms apart, each to\n"
                "      another frame (goal: at most one stale grain heard). Of %d grains handed over, %d were\n"
                "      reached by the count (read every %.1f ms): %d first after the next move (while it was\n"
                "      handled), %d first after two newer moves or more: stale\n",
                scrub.moves - 1, scrub.grains, scrub.heard, scrub.readEvery, scrub.behind, scrub.stale);
    std::printf("        the moves came                  %s apart\n", Spread(scrub.spacing, "ms", true).c_str());
    std::printf("        the stale ones, heard           %s\n", Spread(scrub.staleMs, "ms", true).c_str());
    std::printf("        from a move to its grain        %s\n", Spread(scrub.reach, "ms", true).c_str());
    std::printf("   d. a modal loop held open %.0f ms during a looped playback (a dialog, posted from the\n"
                "      playback and run by its pump, as a menu's loop runs)%s (goal: 0 gaps):\n",
                modal.heldMs, busy ? ", two busy loops beside it" : "");
    if (!modal.held) {
        std::printf("        the modal loop did not run\n");
    } else {
        std::printf("        the device ran dry (its count reached all it was handed): %s\n",
                    GapLine(modal.dry).c_str());
        if (modal.recorded)
            std::printf("        silence in what the sink played (8 frames or more): %s\n",
                        GapLine(modal.silent).c_str());
        else if (g_monitor.Present())
            std::printf("        in what the sink played: no sound found in the recording\n");
    }

    g_poster.Stop();
    g_soundDevice = g_system;
    host.SendExit();
    return 0;
}
