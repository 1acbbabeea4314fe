#include "playback/player.h"

#include "host_api/frame_rate.h"
#include "host_api/host_services.h"
#include "playback/display.h"
#include "playback/numeric.h"
#include "playback/platform.h"
#include "playback/playback_observer.h"
#include "playback/schedule.h"
#include "playback/title.h"

PlaybackObserver g_playbackObserver = nullptr;

uint32_t DeadlineOffset(uint32_t periods, double framesPerSecond) {
    // The low 32 bits of the truncated offset, as the clock wraps.
    return static_cast<uint32_t>(TruncateToInt64(static_cast<double>(periods) * 1000.0 / framesPerSecond));
}

uint32_t PeriodsElapsed(uint32_t elapsed, double framesPerSecond) {
    // The quotient first, then the deadlines themselves decide, so that the
    // count never disagrees with DeadlineOffset by a rounding.
    const int64_t guess = TruncateToInt64(static_cast<double>(elapsed) * framesPerSecond / 1000.0);
    uint32_t periods = guess < 0 ? 0 : guess > UINT32_MAX - 1 ? UINT32_MAX - 1 : static_cast<uint32_t>(guess);
    while (periods > 0 && DeadlineOffset(periods, framesPerSecond) > elapsed) --periods;
    while (periods < UINT32_MAX - 1 && DeadlineOffset(periods + 1, framesPerSecond) <= elapsed) ++periods;
    return periods;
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

// Frame, bar, current frame, title: what every shown frame does (without
// the picture while only the sound plays). A host may handle the plug-in's
// queued messages inside its services: an exit there frees the player, a
// release or a load empties the run, and a frame shown there maps another
// window of a section over the one this frame's slot lay in. So the host is
// asked everything first; then the player is looked up again, and the slot's
// address is taken and used, with the bar, the current frame and the title,
// with no host call in between (the title's WM_SETTEXT reaches the hook,
// which asks the host nothing for it). A frame shown meanwhile was asked for
// after this one: this one is not drawn.
Shown Present(PreviewPlayer* const& owner, PreviewPlayer* player, FilterTable* table, EditHandle edit,
              int32_t frame, bool picture = true) {
    if (!InRun(*player->cache, frame)) return Shown::NotShown;  // the host is not asked for nothing
    const uint32_t drawnBefore = g_framesDrawn;
    const HostFigures host = ReadHostFigures(table, edit);
    if (Freed(owner, player)) return Shown::Freed;
    if (g_framesDrawn != drawnBefore) return Shown::NotShown;
    const unsigned char* pixels = CachedPixels(*player->cache, frame);
    if (!pixels) return Shown::NotShown;
    if (picture) DrawFrame(*player, pixels);
    DrawPositionBar(*player, frame, host.frameCount);
    player->currentFrame = frame;
    ++g_framesDrawn;
    UpdateTitle(*player, host, frame);
    return Shown::Drawn;
}

// The run's sound as the store holds it now; false when there is none.
bool RunSound(const PreviewPlayer& player, SoundRun* run) {
    return player.cache && SoundRunOf(*player.cache, run);
}

// Cuts the sound within a block, ramping down from what the store holds
// when it still holds the run.
void Silence(PreviewPlayer* player) {
    if (!player) return;
    SoundRun run;
    SilenceSound(player->sound, RunSound(*player, &run) ? &run : nullptr);
}

// The run's sound from `frame` on, to the run's end or round again. False
// when no device plays it.
bool SoundFrom(PreviewPlayer* player, int32_t frame) {
    SoundRun run;
    if (!RunSound(*player, &run)) return false;
    const int64_t slot = static_cast<int64_t>(static_cast<uint32_t>(frame) - static_cast<uint32_t>(player->cache->firstFrame));
    if (slot < 0 || slot >= run.frames) return false;
    return StartSound(player->sound, run, slot * run.frameSamples, 0, run.Length(), player->settings->playLoop);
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

// While the user holds the bar the loop waits in slices of about a frame
// period, so that its observer still sees turns; a slice ends as soon as the
// hold does.
uint32_t HoldSlice(bool paced, double framesPerSecond) {
    if (!paced) return 1;
    const uint32_t period = DeadlineOffset(1, framesPerSecond);
    return period < 1 ? 1 : period > 100 ? 100 : period;
}

// The clock's pacing: frame `base` fell due at `start`, each later one a
// frame period after the one before.
struct ClockPace {
    uint32_t start = 0;
    int32_t base = 0;
};

// Frames due by `now` since the pace's base (0 before its start).
uint32_t DueSince(const ClockPace& pace, uint32_t now, double rate) {
    const int32_t since = TimeLeft(now, pace.start);
    return since <= 0 ? 0 : PeriodsElapsed(static_cast<uint32_t>(since), rate);
}

// Reports a turn to the observer; false when what the observer did there
// posted the host's quit, which ends the playback before anything more is
// drawn, as a quit met in a wait does.
bool Observe(const PlaybackTurn& turn) {
    if (!g_playbackObserver) return true;
    g_playbackObserver(turn);
    return !QuitPending();
}

}  // namespace

bool WaitPumpingMessages(PlaybackWait& wait, uint32_t milliseconds) {
    return PumpUntil(wait, milliseconds, [] { return false; });
}

void StopPlayback(PreviewPlayer* player) {
    if (player) {
        player->playing = false;
        player->seekPending = false;
        player->soundLeads = false;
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

bool SeekTo(int32_t frame, PreviewPlayer* const& owner, FilterTable* table, EditHandle edit) {
    if (!ShowFrame(frame, owner, table, edit)) return false;
    PreviewPlayer* const player = owner;  // drawn: it lives
    if (player->playing && !player->scrubbing) {
        player->seekPending = true;
        player->seekFrame = frame;
        player->seekTime = ClockNow();
        // The frame's first sample goes to the device now, not at the loop's
        // next turn.
        if (player->soundLeads && !SoundFrom(player, frame)) player->soundLeads = false;
    }
    return true;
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
    if (!player->playing) {
        Silence(player);  // the hand rests: its last grain goes
        return;
    }
    player->seekPending = true;
    player->seekFrame = player->currentFrame;
    player->seekTime = ClockNow();
    if (player->soundLeads && !SoundFrom(player, player->currentFrame)) player->soundLeads = false;
}

void HearFrame(PreviewPlayer* player, int32_t frame) {
    if (!player || !player->cache || (player->playing && !player->scrubbing)) return;
    if (player->settings->playMode == 1) return;  // video only
    SoundRun run;
    if (!RunSound(*player, &run)) return;
    const uint32_t slot = static_cast<uint32_t>(frame) - static_cast<uint32_t>(player->cache->firstFrame);
    PlayGrain(player->sound, run, slot);
}

// Every message is handled inside the waits, so anything may change there:
// a stop or a nested play clears the playing flag, a release empties the
// stores, and the exit message frees the player and the cache and sets the
// owner's pointer to null. After every wait the loop therefore re-reads the
// owner's pointer and, if it is no longer the player this call started with,
// returns at once without touching the old records. The stores themselves
// are read afresh each turn (an emptied store yields no pixels and no
// sound). A wait that meets the host's quit message ends the playback (and
// any it is nested in) at once.
//
// Which frame is due: while the sound leads, the one whose samples the
// device is playing, by its played count; otherwise the clock's. The loop
// draws the due frame when it is not the one it drew last, counts the
// frames passed over as dropped, and waits until the next one is due (and,
// while the sound leads, no longer than half a block, to keep the device
// fed).
//
// The user may move the playback by hand: while the bar is held the loop
// only waits (and the sound is silent); a frame chosen by hand (a release of
// the bar, Home, End) ends the wait at once, and the playback goes on from
// that frame: its sound from the frame's samples, its deadlines from the
// moment it was chosen. A pass that reaches the end starts again at the
// run's first frame.
bool RunPlayback(PreviewPlayer* const& owner, FilterTable* table, EditHandle edit) {
    const uint32_t began = ClockNow();
    PreviewPlayer* const player = owner;
    if (!player || !player->cache) return false;
    const PreviewCache& cache = *player->cache;
    const int32_t first = cache.firstFrame;
    const int32_t end = static_cast<int32_t>(static_cast<uint32_t>(first) + cache.loadedCount.load());
    if (cache.loading.load() || !cache.playable) return false;

    player->playing = true;
    player->seekPending = false;  // a choice made before this playback is not for it
    player->soundLeads = false;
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

    if (showVideo) ClearView(*player);
    ClockPace clock{began, first};
    // The sound leads from its first sample, which is then with the device.
    player->soundLeads = playAudio && paced && SoundFrom(player, first);
    int32_t soundPass = 0;
    int32_t shown = first - 1;  // the frame this loop drew last; none yet
    // A pass whose every frame was late never pumped the queue; at an absurd
    // rate a looping playback would then never see a stop.
    bool pumpedThisPass = true;
    // A wait ends early when the user holds the bar or chooses a frame.
    const auto byHand = [&] { return Freed(owner, player) || player->scrubbing || player->seekPending; };
    // The frames from `from` to before `to` were late: passed over, never
    // drawn, each reported once. False when the host's quit came meanwhile.
    const auto late = [&](int32_t from, int32_t to, uint32_t now, bool bySound) {
        for (int32_t f = from; f < to; ++f) {
            PlaybackTurn turn{};
            turn.frame = f;
            turn.passStart = clock.start;
            turn.target = turn.deadline = turn.began = turn.drawn = now;
            turn.late = true;
            turn.paced = paced;
            turn.bySound = bySound;
            if (!Observe(turn)) return false;
        }
        return true;
    };
    // A pass is over: whatever it had left was late.
    const auto passOver = [&](uint32_t now, bool bySound) {
        const bool goOn = late(shown < first ? first : shown + 1, end, now, bySound);
        shown = end - 1;
        return goOn;
    };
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
            PlaybackTurn turn{};
            turn.frame = player->currentFrame;
            turn.passStart = clock.start;
            turn.target = turn.deadline = turn.began = now;
            turn.drawn = ClockNow();
            turn.paced = paced;
            turn.held = true;
            if (!Observe(turn)) return Freed(owner, player) ? true : EndForQuit(player);
            continue;
        }
        const uint32_t now = ClockNow();
        if (player->seekPending) {
            player->seekPending = false;
            const int32_t chosen = player->seekFrame;
            // Frames outside the run are never shown; a choice outside it is none.
            if (chosen >= first && chosen < end) {
                clock = ClockPace{player->seekTime, chosen};
                shown = player->currentFrame == chosen ? chosen : chosen - 1;
                soundPass = 0;  // the device's count started again with the frame
                pumpedThisPass = false;
            }
        }

        // The frame due now, and when the next one is.
        int32_t due = shown;
        uint32_t next = now + 1;
        bool bySound = false;
        if (player->soundLeads) {
            SoundPlace place;
            const SoundClock sound = SoundPlaceNow(player->sound, now, &place);
            const uint32_t frameSamples = player->sound.stream.run.frameSamples;
            if (sound == SoundClock::Playing && frameSamples > 0) {
                bySound = true;
                if (place.pass != soundPass || place.over) {
                    // Round a seam, or past the end: the loop flag, read now,
                    // says whether playback goes on.
                    if (!passOver(now, true)) return Freed(owner, player) ? true : EndForQuit(player);
                    if (!player->settings->playLoop) {
                        SilenceSound(player->sound, nullptr);  // not a ramp of the pass it will not play
                        break;
                    }
                    // A new pass: each of its frames is reported again, a run
                    // of one frame too.
                    soundPass = place.pass;
                    shown = first - 1;
                    pumpedThisPass = false;
                    if (place.over) {
                        // Looping was switched on after the sound had ended: the pass starts now.
                        if (!SoundFrom(player, first)) player->soundLeads = false;
                        soundPass = 0;
                        clock = ClockPace{now, first};
                        continue;
                    }
                }
                due = first + static_cast<int32_t>(place.source / frameSamples);
                const int64_t ahead = int64_t{due - first + 1} * frameSamples - place.source;
                const int64_t hz = player->sound.sampleRate;
                const int64_t ms = (ahead * 1000 + hz - 1) / hz;
                const int64_t most = kSoundBlockMs / 2;  // fed at least twice a block
                next = now + static_cast<uint32_t>(ms < 1 ? 1 : ms > most ? most : ms);
                if (!FeedSound(player->sound, player->settings->playLoop)) player->soundLeads = false;
            } else if (sound == SoundClock::Failed || !player->sound.feeding) {
                player->soundLeads = false;
            }
            if (!player->soundLeads) {
                // Silent from here on: the clock goes on from the frame on the screen.
                bySound = false;
                clock = ClockPace{now, shown < first ? first : shown};
                continue;
            }
        }
        if (!bySound && paced) {
            const uint32_t periods = DueSince(clock, now, player->rate);
            if (static_cast<int64_t>(clock.base) + periods >= end) {
                if (!passOver(now, false)) return Freed(owner, player) ? true : EndForQuit(player);
                if (!player->settings->playLoop) break;
                if (!pumpedThisPass) {
                    const bool waited = WaitPumpingMessages(pacing.wait, 1);
                    if (Freed(owner, player)) return true;
                    if (!waited) return EndForQuit(player);
                    pumpedThisPass = true;
                    continue;  // to the tests above, before a new pass starts
                }
                // The next pass goes on where this one ended, or, after a
                // hold-up longer than a pass, from now.
                const uint32_t passEnd =
                    clock.start + DeadlineOffset(static_cast<uint32_t>(end - clock.base), player->rate);
                const uint32_t passLength = DeadlineOffset(static_cast<uint32_t>(end - first), player->rate);
                clock = ClockPace{TimeLeft(now, passEnd) <= static_cast<int32_t>(passLength) ? passEnd : now, first};
                shown = first - 1;
                pumpedThisPass = false;
                continue;
            }
            due = clock.base + static_cast<int32_t>(periods);
            next = clock.start + DeadlineOffset(periods + 1, player->rate);
        } else if (!bySound) {
            due = shown < first ? first : shown + 1;  // unpaced: a frame a turn
            if (due >= end) {
                if (!player->settings->playLoop) break;
                if (!pumpedThisPass) {
                    const bool waited = WaitPumpingMessages(pacing.wait, 1);
                    if (Freed(owner, player)) return true;
                    if (!waited) return EndForQuit(player);
                    pumpedThisPass = true;
                    continue;
                }
                due = first;
                pumpedThisPass = false;
            }
        }

        if (due != shown && due >= first && due < end) {
            // The frames passed over were late: dropped, never drawn.
            if (due > shown && !late(shown + 1, due, now, bySound))
                return Freed(owner, player) ? true : EndForQuit(player);
            const int32_t modeNow = player->settings->playMode;
            bool drew = false;
            if (modeNow >= 0 && modeNow <= 2) {
                const Shown result = Present(owner, player, table, edit, due, modeNow != 2);
                if (result == Shown::Freed) return true;
                drew = result == Shown::Drawn;
            }
            shown = due;
            PlaybackTurn turn{};
            turn.frame = due;
            turn.passStart = clock.start;
            turn.target = bySound || !paced ? now : clock.start + DeadlineOffset(static_cast<uint32_t>(due - clock.base), player->rate);
            turn.deadline = next;
            turn.began = now;
            turn.drawn = ClockNow();
            turn.drew = drew;
            turn.paced = paced;
            turn.bySound = bySound;
            if (!Observe(turn)) return Freed(owner, player) ? true : EndForQuit(player);
        }

        // Until the next frame falls due, from after the drawing.
        const int32_t left = paced ? TimeLeft(next, ClockNow()) : 1;
        if (left <= 0) continue;
        const bool waited = PumpUntil(pacing.wait, static_cast<uint32_t>(left), byHand);
        if (Freed(owner, player)) return true;
        if (!waited) return EndForQuit(player);
        pumpedThisPass = true;
    }

    StopPlayback(player);
    ShowFrame(first, owner, table, edit);
    return true;
}
