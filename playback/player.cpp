#include "playback/player.h"

#include "host_api/frame_rate.h"
#include "host_api/host_services.h"
#include "playback/display.h"
#include "playback/numeric.h"
#include "playback/platform.h"
#include "playback/playback_observer.h"
#include "playback/schedule.h"
#include "playback/title.h"
#include "playback/wave_image.h"

#include <utility>

PlaybackObserver g_playbackObserver = nullptr;
SoundObserver g_soundObserver = nullptr;

uint32_t DeadlineOffset(uint32_t periods, double framesPerSecond) {
    // The low 32 bits of the truncated offset, as the clock wraps.
    return static_cast<uint32_t>(TruncateToInt64(static_cast<double>(periods) * 1000.0 / framesPerSecond));
}

namespace {

// The frame lies in the cache's current run and within its store's slots.
bool InRun(const PreviewCache& cache, int32_t frame) {
    const uint32_t first = static_cast<uint32_t>(cache.firstFrame);
    const uint32_t n = cache.loadedCount.load();
    const uint32_t f = static_cast<uint32_t>(frame);
    return cache.video && f >= first && f < first + n && f - first < cache.video->capacity;
}

// The slot's pixels when the frame lies in the cache's current run, else null.
const unsigned char* CachedPixels(const PreviewCache& cache, int32_t frame) {
    if (!InRun(cache, frame)) return nullptr;
    return cache.video->FrameAt(static_cast<uint32_t>(frame) - static_cast<uint32_t>(cache.firstFrame));
}

// The exit message, handled inside a wait or a host call, freed the player
// this call began with and reset the owner's pointer.
bool Freed(PreviewPlayer* const& owner, const PreviewPlayer* player) { return owner != player; }

enum class Shown { Drawn, NotShown, Freed };

// Frames drawn so far: a frame shown from inside another's host calls came
// later, and stands.
uint32_t g_framesDrawn = 0;

// Frame, bar, current frame, title: what every shown frame does. A host may
// handle the plug-in's queued messages inside its services: an exit there
// frees the player, a release or a load empties the run, and a frame shown
// there maps another window of a section over the one this frame's slot lay
// in. So the host is asked everything first; then the player is looked up
// again, and the slot's address is taken and used, with the bar, the current
// frame and the title, with no host call in between (the title's WM_SETTEXT
// reaches the hook, which asks the host nothing for it). A frame shown
// meanwhile was asked for after this one: this one is not drawn.
Shown Present(PreviewPlayer* const& owner, PreviewPlayer* player, FilterTable* table, EditHandle edit,
              int32_t frame) {
    if (!InRun(*player->cache, frame)) return Shown::NotShown;  // the host is not asked for nothing
    const uint32_t drawnBefore = g_framesDrawn;
    const HostFigures host = ReadHostFigures(table, edit);
    if (Freed(owner, player)) return Shown::Freed;
    if (g_framesDrawn != drawnBefore) return Shown::NotShown;
    const unsigned char* pixels = CachedPixels(*player->cache, frame);
    if (!pixels) return Shown::NotShown;
    DrawFrame(*player, pixels);
    DrawPositionBar(*player, frame, host.frameCount);
    player->currentFrame = frame;
    ++g_framesDrawn;
    UpdateTitle(*player, host, frame);
    return Shown::Drawn;
}

void HandToSoundPlayer(const void* image) {
    if (g_soundObserver) g_soundObserver(image);
    PlayWaveImage(image);
}

// The sound player stops at once (it has stopped reading when the call
// returns), so an image of the player's own may go only after it.
void Silence(PreviewPlayer* player) {
    HandToSoundPlayer(nullptr);
    if (player) player->seekSound.Free();
}

// The run's sound from `frame` on: the audio block itself from the run's
// first frame, else an image of its own that replaces the one before it
// once the sound player has let that go.
void SoundFrom(PreviewPlayer* player, int32_t frame) {
    PreviewCache& cache = *player->cache;
    const uint32_t slot = static_cast<uint32_t>(frame) - static_cast<uint32_t>(cache.firstFrame);
    if (slot == 0) {
        HandToSoundPlayer(BuildWaveImage(cache));  // replaces any sound still playing
        player->seekSound.Free();
        return;
    }
    WaveBuffer image;
    HandToSoundPlayer(BuildWaveImageFrom(cache, slot, image) ? image.data() : nullptr);
    player->seekSound = std::move(image);  // the one it replaced goes, no longer read
}

// The host's loop is to end: playback ends as a stop ends it, but draws
// nothing more, so that the quit reaches the host's loop at once.
bool EndForQuit(PreviewPlayer* player) {
    StopPlayback(player);
    return true;
}

// Pumps as WaitPumpingMessages does, and returns early, right after a
// handled message, once `over()` is true. False at the host's quit.
template <typename Over>
bool PumpUntil(PlaybackWait& wait, uint32_t milliseconds, Over over) {
    const uint32_t start = ClockNow();
    if (milliseconds == 0) return true;
    uint32_t elapsed = 0;
    for (;;) {
        const Pumped pumped = PumpOneMessage();
        if (pumped == Pumped::Quit) return false;
        if (pumped == Pumped::Message && over()) return true;
        if (pumped == Pumped::Nothing) SleepInWait(wait, milliseconds - elapsed);
        // A handled message is finished before the clock is read again, so a
        // long handler lengthens the wait. Elapsed time modulo 2^32 is right
        // across the clock's wrap.
        elapsed = ClockNow() - start;
        if (elapsed >= milliseconds) return true;
    }
}

// A playback's wait, opened for the call and closed on every return.
struct OpenWait {
    PlaybackWait wait = OpenPlaybackWait();
    OpenWait() = default;
    ~OpenWait() { ClosePlaybackWait(wait); }
    OpenWait(const OpenWait&) = delete;
    OpenWait& operator=(const OpenWait&) = delete;
};

void StartPass(PreviewPlayer* player, bool showVideo, bool playAudio) {
    if (showVideo) ClearView(*player);
    if (playAudio) SoundFrom(player, player->cache->firstFrame);
}

// While the user holds the bar the loop waits in slices of about a frame
// period, so that its observer still sees turns; a slice ends as soon as the
// hold does.
uint32_t HoldSlice(bool paced, double framesPerSecond) {
    if (!paced) return 1;
    const uint32_t period = DeadlineOffset(1, framesPerSecond);
    return period < 1 ? 1 : period > 100 ? 100 : period;
}

}  // namespace

bool WaitPumpingMessages(PlaybackWait& wait, uint32_t milliseconds) {
    return PumpUntil(wait, milliseconds, [] { return false; });
}

void StopPlayback(PreviewPlayer* player) {
    if (player) {
        player->playing = false;
        player->seekPending = false;
    }
    Silence(player);
}

bool ShowFrame(int32_t frame, PreviewPlayer* const& owner, FilterTable* table, EditHandle edit) {
    PreviewPlayer* const player = owner;
    if (!player || !player->cache) return false;
    return Present(owner, player, table, edit, frame) == Shown::Drawn;
}

bool ShowCurrentFrame(PreviewPlayer* const& owner, FilterTable* table, EditHandle edit) {
    if (!owner) return false;
    return ShowFrame(owner->currentFrame, owner, table, edit);
}

namespace {

// Frames chosen by hand (a seek, a release of the bar), counted: one chosen
// inside the host calls of another came later, and stands.
uint32_t g_framesChosen = 0;

void Choose(PreviewPlayer& player, int32_t frame) {
    player.seekPending = true;
    player.seekFrame = frame;
    player.seekTime = ClockNow();
    ++g_framesChosen;
}

}  // namespace

bool SeekTo(int32_t frame, PreviewPlayer* const& owner, FilterTable* table, EditHandle edit) {
    PreviewPlayer* const player = owner;
    if (!player || !player->cache) return false;
    const uint32_t chosenBefore = g_framesChosen;
    const bool drawn = Present(owner, player, table, edit, frame) == Shown::Drawn;
    // Another frame drawn inside this one's host calls (a repaint, a load's
    // progress) stands on the screen, but the playback still goes on from the
    // frame asked for: unless the player went, the frame left the run, or a
    // frame was chosen in there, later.
    if (Freed(owner, player) || !InRun(*player->cache, frame) || g_framesChosen != chosenBefore) return drawn;
    if (player->playing && !player->scrubbing) Choose(*player, frame);
    return drawn;
}

void BeginScrub(PreviewPlayer* player) {
    if (!player || player->scrubbing) return;
    player->scrubbing = true;
    player->seekPending = false;
    if (player->playing) Silence(player);
}

void EndScrub(PreviewPlayer* player) {
    if (!player || !player->scrubbing) return;
    player->scrubbing = false;
    if (player->playing) Choose(*player, player->currentFrame);
}

// Every message is handled inside the waits, so anything may change there:
// a stop or a nested play clears the playing flag, a release empties the
// stores, and the exit message frees the player and the cache and sets the
// owner's pointer to null. After every wait the loop therefore re-reads the
// owner's pointer and, if it is no longer the player this call started with,
// returns at once without touching the old records. The stores themselves
// are read afresh each turn (an emptied store yields no pixels and no sound
// image). Whoever frees the memory the sound player reads stops the sound
// first (StopPlayback). A wait that meets the host's quit message ends the
// playback (and any it is nested in) at once.
//
// The user may move the playback by hand: while the bar is held the loop
// only waits (and the sound is silent); a frame chosen by hand (a release of
// the bar, Home, End) ends the wait at once, and the playback goes on from
// that frame as a pass from it would, without clearing the view: its
// deadlines counted from the moment it was chosen, its sound from the
// frame's samples. A pass that reaches the end starts again at the run's
// first frame.
bool RunPlayback(PreviewPlayer* const& owner, FilterTable* table, EditHandle edit) {
    uint32_t passStart = ClockNow();
    PreviewPlayer* const player = owner;
    if (!player || !player->cache) return false;
    const PreviewCache& cache = *player->cache;
    const int32_t first = cache.firstFrame;
    const int32_t end = static_cast<int32_t>(static_cast<uint32_t>(first) + cache.loadedCount.load());
    if (cache.loading.load() || !cache.playable) return false;

    player->playing = true;
    player->seekPending = false;  // a choice made before this playback is not for it
    // This playback's own wait (a nested one opens another), closed on every
    // way out below.
    OpenWait pacing;
    SourceInfo info{};
    Host(table).GetSourceInfo(edit, &info);
    if (Freed(owner, player)) return true;  // the host handled the exit message in there
    const FrameRate rate{info.videoRate, info.videoScale};
    player->rate = rate.PerSecond();
    // Without a usable rate (0, negative, not finite) there are no deadlines:
    // each turn draws and then pumps the queue for 1 ms, so the window stays
    // responsive and a stop is seen at the next turn.
    const bool paced = rate.Usable();

    const int32_t mode = player->settings->playMode;
    const bool showVideo = mode == 0 || mode == 1;
    const bool playAudio = mode == 0 || mode == 2;

    // The frame whose deadline is passStart: the run's first for a pass, the
    // frame chosen by hand after a seek.
    int32_t base = first;
    int32_t counter = first;
    bool passStarted = false;  // the view cleared and the sound started for this pass
    // A pass whose every turn was late never pumped the queue; at an absurd
    // rate a looping playback would then never see a stop.
    bool pumpedThisPass = true;
    bool ranOut = false;  // the loop ends at the run's end, not by a stop
    // A wait ends early when the user holds the bar or chooses a frame.
    const auto byHand = [&] { return Freed(owner, player) || player->scrubbing || player->seekPending; };
    for (;;) {
        // The host's quit, met by this loop's wait or one nested in it, or
        // posted while a turn drew: nothing more is drawn or sounded. (Looking
        // may deliver a message sent from another thread, an exit among them.)
        const bool quit = QuitPending();
        if (Freed(owner, player)) return true;
        if (quit) return EndForQuit(player);
        if (!player->playing) break;
        if (player->scrubbing) {
            const uint32_t now = ClockNow();
            const bool waited = PumpUntil(pacing.wait, HoldSlice(paced, player->rate), [&] {
                return Freed(owner, player) || !player->scrubbing || !player->playing || player->seekPending;
            });
            if (Freed(owner, player)) return true;
            if (!waited) return EndForQuit(player);
            pumpedThisPass = true;
            if (g_playbackObserver) {
                PlaybackTurn turn{};
                turn.frame = counter;
                turn.passStart = passStart;
                turn.target = turn.deadline = turn.began = now;
                turn.drawn = ClockNow();
                turn.paced = paced;
                turn.held = true;
                g_playbackObserver(turn);
            }
            continue;
        }
        if (player->seekPending) {
            player->seekPending = false;
            const int32_t chosen = player->seekFrame;
            // Frames outside the run are never shown; a choice outside it is none.
            if (chosen >= first && chosen < end) {
                base = counter = chosen;
                passStart = player->seekTime;
                passStarted = true;
                pumpedThisPass = false;
                if (playAudio) SoundFrom(player, chosen);
            }
        }
        if (counter >= end) {
            if (!player->settings->playLoop) {
                ranOut = true;
                break;
            }
            if (!pumpedThisPass) {
                const bool waited = WaitPumpingMessages(pacing.wait, 1);
                if (Freed(owner, player)) return true;
                if (!waited) return EndForQuit(player);
                pumpedThisPass = true;
                continue;  // to the tests above, before a new pass starts
            }
            passStart = ClockNow();
            base = counter = first;
            passStarted = false;
        }
        if (!passStarted) {
            passStarted = true;
            pumpedThisPass = false;
            StartPass(player, showVideo, playAudio);
        }
        counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u);

        const uint32_t periods = static_cast<uint32_t>(counter) - static_cast<uint32_t>(base);
        const uint32_t deadline = paced ? passStart + DeadlineOffset(periods, player->rate) : 0;
        const uint32_t now = ClockNow();
        const int32_t left = paced ? TimeLeft(deadline, now) : 1;
        const bool late = left <= 0;

        bool drew = false;
        if (!late) {
            const int32_t modeNow = player->settings->playMode;
            if (modeNow == 0 || modeNow == 1) {
                const Shown shown = Present(owner, player, table, edit, counter);
                if (shown == Shown::Freed) return true;
                drew = shown == Shown::Drawn;
            }
        }
        if (g_playbackObserver) {
            PlaybackTurn turn{};
            turn.frame = counter;
            turn.passStart = passStart;
            turn.target = paced ? passStart + DeadlineOffset(periods - 1, player->rate) : now;
            turn.deadline = paced ? deadline : now + 1;
            turn.began = now;
            turn.drawn = ClockNow();
            turn.late = late;
            turn.drew = drew;
            turn.paced = paced;
            g_playbackObserver(turn);
        }
        if (late) continue;  // dropped: no drawing, no wait

        // The time left was read before the drawing and the wait counts from
        // its own start, so it ends about one drawing time after the deadline.
        const bool waited = PumpUntil(pacing.wait, static_cast<uint32_t>(left), byHand);
        if (Freed(owner, player)) return true;
        if (!waited) return EndForQuit(player);
        pumpedThisPass = true;
    }

    StopPlayback(player);
    // The run's first frame, as a playback ends; but a stop under the user's
    // hand on the bar keeps the hand's frame (the drag goes on), and a pass
    // the hand took to the run's last frame (End) ends showing it.
    const int32_t shown = player->scrubbing ? player->currentFrame : ranOut && base == end - 1 ? base : first;
    ShowFrame(shown, owner, table, edit);
    return true;
}
