#include "playback/player.h"

#include "host_api/frame_rate.h"
#include "host_api/host_services.h"
#include "playback/display.h"
#include "playback/numeric.h"
#include "playback/platform.h"
#include "playback/playback_observer.h"
#include "playback/schedule.h"
#include "playback/title.h"

#include <algorithm>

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

// The frame's pixels when it lies in the cache's current run, else null: its
// slot, or in a compact run the frame decoded into the store's picture (null
// when it does not decode: the frame is not drawn).
const unsigned char* CachedPixels(const PreviewCache& cache, int32_t frame) {
    if (!InRun(cache, frame)) return nullptr;
    return cache.video->Picture(static_cast<uint32_t>(frame) - static_cast<uint32_t>(cache.firstFrame));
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
    if (!InRun(*player->cache, frame)) return Shown::NotShown;  // emptied inside the host's calls
    // Only a picture needs the pixels (a compact run decodes them for it).
    const unsigned char* pixels = picture ? CachedPixels(*player->cache, frame) : nullptr;
    if (picture && !pixels) return Shown::NotShown;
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

// What the playback does at its range's end, as the settings say now.
Repeat RepeatNow(const PreviewPlayer& player) {
    if (!player.settings->playLoop) return Repeat::Off;
    return player.settings->playBounce ? Repeat::Bounce : Repeat::Loop;
}

// The plan of the passes to come, from the marks and the repeat setting now:
// the one place it is written.
const PassPlan& PlanNow(PreviewPlayer& player) {
    const FrameSpan range = PlayRange(player);
    const int32_t first = player.cache ? player.cache->firstFrame : 0;
    player.plan = PassPlan{FrameSpan{range.first - first, range.last - first}, RepeatNow(player)};
    return player.plan;
}

// The run's sound from `frame` on, at the player's speed and direction,
// through the marked range and round it as the repeat setting says: the
// frame's first sample going forward, its last going backward. False when no
// device plays it, or at 4x, which is silent.
bool SoundFrom(PreviewPlayer* player, int32_t frame) {
    SoundRun run;
    if (!RunSound(*player, &run)) return false;
    const double magnitude = player->speed < 0 ? -player->speed : player->speed;
    if (magnitude > 2.0) return false;
    const int32_t direction = player->speed < 0 ? -1 : 1;
    const int32_t first = player->cache->firstFrame;
    const int64_t slot = static_cast<int64_t>(frame) - first;
    if (slot < 0 || slot >= run.frames) return false;
    const PassPlan& plan = PlanNow(*player);
    const uint32_t k = static_cast<uint32_t>(slot);
    const int64_t from = direction > 0 ? run.FrameStart(k) : run.FrameStart(k + 1) - 1;
    return StartSound(player->sound, run, from, plan.range, direction, magnitude, plan.repeat);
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

// Handles what is queued now, without sleeping: until the queue is empty,
// `over()` is true after a handled message, or 1 ms of handling has passed
// (a handler that posts again must not hold the playback). False at the
// host's quit.
template <typename Over>
bool PumpQueued(Over over) {
    const uint32_t start = ClockNow();
    for (;;) {
        const Pumped pumped = PumpOneMessage();
        if (pumped == Pumped::Quit) return false;
        if (pumped == Pumped::Nothing || over() || ClockNow() - start >= 1) return true;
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
        player->speedPending = false;
    }
    Silence(player);
}

void PausePlayback(PreviewPlayer* player) {
    if (!player || !player->playing) return;
    player->pausePending = true;
    player->playing = false;
    player->soundLeads = false;
    Silence(player);
}

FrameSpan PlayRange(const PreviewPlayer& player) {
    const PreviewCache& cache = *player.cache;
    const FrameSpan run{cache.firstFrame,
                        static_cast<int32_t>(static_cast<uint32_t>(cache.firstFrame) + cache.loadedCount.load() - 1u)};
    return RangeOf(run, player.inMark, player.outMark);
}

void SetMark(PreviewPlayer* player, bool in) {
    if (!player || !player->cache || !InRun(*player->cache, player->currentFrame)) return;
    (in ? player->inMark : player->outMark) = player->currentFrame;
}

void ClearMarks(PreviewPlayer* player) {
    if (!player) return;
    player->inMark = player->outMark = kNoMark;
}

void KeepMarksWithin(PreviewPlayer* player, int32_t runFirst, uint32_t runFrames) {
    if (!player) return;
    const FrameSpan run{runFirst, static_cast<int32_t>(static_cast<uint32_t>(runFirst) + runFrames - 1u)};
    player->inMark = runFrames > 0 ? MarkWithin(run, player->inMark) : kNoMark;
    player->outMark = runFrames > 0 ? MarkWithin(run, player->outMark) : kNoMark;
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
    // The frame's first sample goes to the device now, not at the loop's next turn.
    if (player.soundLeads && !SoundFrom(&player, frame)) player.soundLeads = false;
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
    // The hand rests: its last grain plays out once, the frame let go on too.
    if (player->playing) Choose(*player, player->currentFrame);
}

void HearFrame(PreviewPlayer* player, int32_t frame) {
    if (!player || !player->cache || (player->playing && !player->scrubbing)) return;
    if (player->settings->playMode == 1) return;  // video only
    SoundRun run;
    if (!RunSound(*player, &run)) return;
    const uint32_t slot = static_cast<uint32_t>(frame) - static_cast<uint32_t>(player->cache->firstFrame);
    PlayGrain(player->sound, run, slot);
}

namespace {

// One traversal of the range (transport.h): from a frame, one way, to its end.
struct Traversal {
    int32_t from = 0;
    int32_t direction = 1;
    int32_t end = 0;
    // Steps from `from` to `frame` in the traversal's direction (negative before it).
    int32_t Offset(int32_t frame) const { return direction * (frame - from); }
};

// One playback between its turns: what the loop keeps of it.
struct Playback {
    PreviewPlayer* const& owner;
    PreviewPlayer* player;
    FilterTable* table;
    EditHandle edit;
    PlaybackWait* wait;
    FrameSpan run;     // the frames loaded when it began
    int32_t first;     // the run's first frame
    bool paced;        // the host's rate is usable: frames have deadlines
    Traversal traversal;
    double magnitude;  // of the speed
    ClockPace clock;
    int32_t soundPass = 0;
    // The frame this loop drew last (or, before any, the one before the
    // first, but for the shuttle, which goes on from the frame on the screen).
    int32_t shown = 0;
    bool ranOut = false;     // the range ran out with repeat off
    bool chosenEnd = false;  // the traversal began at its end frame, chosen by hand (End)
    // A pass whose every frame was late never pumped the queue; at an absurd
    // rate a looping playback would then never see a stop.
    bool pumpedThisPass = true;
    // When the queue was last looked at. A machine too slow for the rate
    // draws late turn after turn and never waits; the queue is still looked
    // at this often, so that a stop, a seek or the host's quit is seen.
    uint32_t pumpedAt = 0;

    bool Gone() const { return Freed(owner, player); }
    double Fps() const { return player->rate * magnitude; }
};
constexpr int32_t kLongestUnpumpedMs = 50;

// What a step of the loop leaves it to do: go on with the turn, start the
// next turn, stop (the playback ends where it stands), return at once (the
// player was freed), or end for the host's quit.
enum class Next { Go, Again, Stop, Left, Quit };

// The player went, or the host's quit came: which of them.
Next Ended(const Playback& p) { return p.Gone() ? Next::Left : Next::Quit; }

// A wait ends early when the user holds the bar or chooses a frame.
bool ByHand(const Playback& p) {
    const PreviewPlayer* player = p.player;
    return p.Gone() || player->scrubbing || player->seekPending || player->speedPending || !player->playing;
}

// The queue looked at once (a pass that never pumped it), and the turn done.
Next PumpOnce(Playback& p) {
    const bool waited = WaitPumpingMessages(*p.wait, 1);
    if (p.Gone()) return Next::Left;
    if (!waited) return Next::Quit;
    p.pumpedThisPass = true;
    p.pumpedAt = ClockNow();
    return Next::Again;
}

// The frames after `after` up to before `until` in the traversal's
// direction were late: passed over, never drawn, each reported once.
// False when the host's quit came meanwhile.
bool Late(Playback& p, int32_t after, int32_t until, uint32_t now, bool bySound) {
    const Traversal& t = p.traversal;
    for (int32_t f = after + t.direction; t.Offset(f) < t.Offset(until); f += t.direction) {
        if (!p.run.Holds(f)) break;
        PlaybackTurn turn{};
        turn.frame = f;
        turn.passStart = p.clock.start;
        turn.target = turn.deadline = turn.began = turn.drawn = now;
        turn.late = true;
        turn.paced = p.paced;
        turn.bySound = bySound;
        if (!Observe(turn)) return false;
    }
    return true;
}

// Draws `frame` (bar and title alone while only the sound plays) and
// reports the turn. False when the player went or the host's quit came.
bool DrawTurn(Playback& p, int32_t frame, uint32_t now, uint32_t target, uint32_t deadline, bool bySound) {
    const int32_t modeNow = p.player->settings->playMode;
    bool drew = false;
    if (modeNow >= 0 && modeNow <= 2) {
        const Shown result = Present(p.owner, p.player, p.table, p.edit, frame, modeNow != 2);
        if (result == Shown::Freed) return false;
        drew = result == Shown::Drawn;
    }
    p.shown = frame;
    PlaybackTurn turn{};
    turn.frame = frame;
    turn.passStart = p.clock.start;
    turn.target = target;
    turn.deadline = deadline;
    turn.began = now;
    turn.drawn = ClockNow();
    turn.drew = drew;
    turn.paced = p.paced;
    turn.bySound = bySound;
    return Observe(turn);
}

// A traversal is over: whatever it had left was late. Where the range
// runs out (repeat off) its last frame is drawn all the same, late or
// not: the playback must not end short of it.
bool TraversalOver(Playback& p, uint32_t now, bool bySound) {
    const Traversal& t = p.traversal;
    const bool drawEnd = p.shown != t.end && p.run.Holds(t.end) && RepeatNow(*p.player) == Repeat::Off;
    if (!Late(p, p.shown, drawEnd ? t.end : t.end + t.direction, now, bySound)) return false;
    if (drawEnd && !DrawTurn(p, t.end, now, now, now, bySound)) return false;
    p.shown = t.end;
    return true;
}

// What follows the traversal that just ended, by the repeat setting now;
// false to stop.
bool NextTraversalOf(Playback& p) {
    int32_t from = 0, direction = 1;
    const FrameSpan range = PlayRange(*p.player);
    if (!NextTraversal(range, RepeatNow(*p.player), p.traversal.end, p.traversal.direction, &from, &direction))
        return false;
    p.traversal = Traversal{from, direction, TraversalEnd(p.run, range, from, direction)};
    p.chosenEnd = false;
    return true;
}

// The user holds the bar: the turn only waits, a slice at a time.
Next HeldTurn(Playback& p) {
    PreviewPlayer* player = p.player;
    const uint32_t now = ClockNow();
    const bool waited = PumpUntil(*p.wait, HoldSlice(p.paced, player->rate), [&p, player] {
        return p.Gone() || !player->scrubbing || !player->playing || player->seekPending;
    });
    if (p.Gone()) return Next::Left;
    if (!waited) return Next::Quit;
    p.pumpedThisPass = true;
    p.pumpedAt = ClockNow();
    PlaybackTurn turn{};
    turn.frame = player->currentFrame;
    turn.passStart = p.clock.start;
    turn.target = turn.deadline = turn.began = now;
    turn.drawn = ClockNow();
    turn.paced = p.paced;
    turn.held = true;
    return Observe(turn) ? Next::Again : Ended(p);
}

// A frame chosen by hand, or a new speed or direction from the frame
// shown: a new traversal from there.
void TakeChoice(Playback& p, uint32_t now) {
    PreviewPlayer* player = p.player;
    const bool seek = player->seekPending;
    player->seekPending = player->speedPending = false;
    const int32_t chosen = seek ? player->seekFrame : player->currentFrame;
    p.traversal.direction = player->speed < 0 ? -1 : 1;
    p.magnitude = player->speed < 0 ? -player->speed : player->speed;
    // Frames outside the run are never shown; a choice outside it is none.
    if (!p.run.Holds(chosen)) return;
    const int32_t direction = p.traversal.direction;
    p.traversal = Traversal{chosen, direction, TraversalEnd(p.run, PlayRange(*player), chosen, direction)};
    p.chosenEnd = seek && chosen == p.traversal.end;
    p.clock = ClockPace{seek ? player->seekTime : now, chosen};
    p.shown = player->currentFrame == chosen ? chosen : chosen - p.traversal.direction;
    p.soundPass = 0;  // the device's count started again with the frame
    p.pumpedThisPass = false;
}

// The frame due now, when the next one is, and whether the sound said so.
struct Due {
    int32_t frame;
    uint32_t next;
    bool bySound;
};

// While the sound leads: the frame whose samples the device plays. Round a
// seam or a turn the picture follows the device into the next traversal;
// past the end the repeat setting, read then, says whether playback goes
// on. The device is fed (and steered with the plan) at every turn. Where
// the sound stops leading (it failed or ended), the clock goes on from the
// frame on the screen.
Next SoundTurn(Playback& p, uint32_t now, Due* due) {
    PreviewPlayer* player = p.player;
    const int32_t first = p.first;
    SoundPlace place;
    const SoundClock sound = SoundPlaceNow(player->sound, now, &place);
    const SoundRun& heard = player->sound.stream.run;
    if (sound == SoundClock::Playing && heard.frames > 0) {
        due->bySound = true;
        if (place.pass != p.soundPass || place.over) {
            if (!TraversalOver(p, now, true)) return Ended(p);
            if (RepeatNow(*player) == Repeat::Off) {
                // The next pass may be heard already: faded out, not cut
                // (a click). Its first few ms, ramped down, are no pass.
                Silence(player);
                p.ranOut = true;
                return Next::Stop;
            }
            p.pumpedThisPass = false;
            if (place.over) {
                // Repeat was switched on after the sound had ended: the next traversal starts now.
                if (!NextTraversalOf(p)) return Next::Stop;
                if (!SoundFrom(player, p.traversal.from)) player->soundLeads = false;
                p.soundPass = 0;
                p.clock = ClockPace{now, p.traversal.from};
                p.shown = p.traversal.from - p.traversal.direction;
                return Next::Again;
            }
            // The device is in the next traversal: the picture follows
            // it. Where it is already past that traversal's first
            // frames (a late turn), they were late: reported below.
            p.soundPass = place.pass;
            const int32_t at = first + static_cast<int32_t>(heard.FrameOf(place.source));
            const Traversal from = p.traversal;
            p.traversal = Traversal{at, place.direction, TraversalEnd(p.run, PlayRange(*player), at, place.direction)};
            int32_t start = 0, direction = 1;
            if (NextTraversal(PlayRange(*player), RepeatNow(*player), from.end, from.direction, &start, &direction) &&
                direction == place.direction && p.run.Holds(start)) {
                const Traversal whole{start, direction, TraversalEnd(p.run, PlayRange(*player), start, direction)};
                if (whole.Offset(at) >= 0 && whole.Offset(at) <= whole.Offset(whole.end)) p.traversal = whole;
            }
            p.chosenEnd = false;
            p.shown = p.traversal.from - p.traversal.direction;
        }
        const Traversal& t = p.traversal;
        due->frame = first + static_cast<int32_t>(heard.FrameOf(place.source));
        // Within a traversal the picture only goes its way: a place
        // read a little short of the one before holds the frame shown.
        if (t.Offset(due->frame) < t.Offset(p.shown) && p.run.Holds(p.shown)) due->frame = p.shown;
        // Samples until the next frame's, this way, over the speed.
        const uint32_t slot = static_cast<uint32_t>(due->frame - first);
        const int64_t ahead =
            t.direction > 0 ? heard.FrameStart(slot + 1) - place.source : place.source - heard.FrameStart(slot) + 1;
        // ahead x 1000 / (rate x speed) ms, rounded up, in integers:
        // twice the speed is 1, 2 or 4.
        const int64_t twiceSpeed = p.magnitude < 1.0 ? 1 : p.magnitude > 1.0 ? 4 : 2;
        const int64_t over = int64_t{player->sound.sampleRate} * twiceSpeed;
        const int64_t ms = (ahead * 2000 + over - 1) / over;
        const int64_t most = kSoundBlockMs / 2;  // fed at least twice a block
        due->next = now + static_cast<uint32_t>(std::max<int64_t>(1, std::min(ms, most)));
        if (!SteerSound(player->sound, PlanNow(*player))) player->soundLeads = false;
    } else if (sound == SoundClock::Failed || !player->sound.feeding) {
        player->soundLeads = false;
    }
    if (player->soundLeads) return Next::Go;
    // Silent from here on: the clock goes on from the frame on the screen.
    const int32_t from = p.run.Holds(p.shown) ? p.shown : p.traversal.from;
    const int32_t direction = p.traversal.direction;
    p.traversal = Traversal{from, direction, TraversalEnd(p.run, PlayRange(*player), from, direction)};
    p.clock = ClockPace{now, from};
    return Next::Again;
}

// Without the sound: paced, the clock's frame, a frame period over the
// speed after the one before, from the pass's start; unpaced, a frame a
// turn. At a traversal's end, what follows it.
Next ClockTurn(Playback& p, uint32_t now, Due* due) {
    Traversal& t = p.traversal;
    if (p.paced) {
        const uint32_t periods = DueSince(p.clock, now, p.Fps());
        const int64_t reached = static_cast<int64_t>(t.Offset(p.clock.base)) + periods;
        if (reached > t.Offset(t.end)) {
            if (!TraversalOver(p, now, false)) return Ended(p);
            if (!p.pumpedThisPass) return PumpOnce(p);  // to the tests above, before a new traversal starts
            // The next traversal goes on where this one ended, or, after a
            // hold-up longer than a traversal, from now.
            const uint32_t traversalEnd =
                p.clock.start +
                DeadlineOffset(static_cast<uint32_t>(t.Offset(t.end) - t.Offset(p.clock.base) + 1), p.Fps());
            if (!NextTraversalOf(p)) {
                p.ranOut = true;
                return Next::Stop;
            }
            const uint32_t length = DeadlineOffset(static_cast<uint32_t>(t.Offset(t.end) + 1), p.Fps());
            const bool onTime = TimeLeft(now, traversalEnd) <= static_cast<int32_t>(length);
            p.clock = ClockPace{onTime ? traversalEnd : now, t.from};
            p.shown = t.from - t.direction;
            p.pumpedThisPass = false;
            return Next::Again;
        }
        due->frame = p.clock.base + t.direction * static_cast<int32_t>(periods);
        due->next = p.clock.start + DeadlineOffset(periods + 1, p.Fps());
        return Next::Go;
    }
    due->frame = t.Offset(p.shown) < 0 ? t.from : p.shown + t.direction;  // unpaced: a frame a turn
    if (t.Offset(due->frame) > t.Offset(t.end) || !p.run.Holds(due->frame)) {
        if (!p.pumpedThisPass) return PumpOnce(p);
        if (!NextTraversalOf(p)) {
            p.ranOut = true;
            return Next::Stop;
        }
        // Each of its frames shown again, a range of one frame too.
        due->frame = t.from;
        p.shown = t.from - t.direction;
        p.pumpedThisPass = false;
    }
    return Next::Go;
}

// Until the next frame falls due, from after the drawing, pumping the
// queue; on a machine too slow to wait, the queue is still looked at.
Next WaitForNext(Playback& p, uint32_t next) {
    const uint32_t drawnAt = ClockNow();
    const int32_t left = p.paced ? TimeLeft(next, drawnAt) : 1;
    if (left <= 0 && TimeLeft(drawnAt, p.pumpedAt) < kLongestUnpumpedMs) return Next::Again;
    const auto byHand = [&p] { return ByHand(p); };
    const bool waited = left <= 0 ? PumpQueued(byHand) : PumpUntil(*p.wait, static_cast<uint32_t>(left), byHand);
    if (p.Gone()) return Next::Left;
    if (!waited) return Next::Quit;
    p.pumpedThisPass = true;
    p.pumpedAt = ClockNow();
    return Next::Again;
}

// One turn of a playback that the user does not hold: the frame due is
// drawn (those passed over reported late), then the wait for the next.
Next Turn(Playback& p) {
    const uint32_t now = ClockNow();
    if (p.player->seekPending || p.player->speedPending) TakeChoice(p, now);
    Due due{p.shown, now + 1, false};
    if (p.player->soundLeads) {
        const Next next = SoundTurn(p, now, &due);
        if (next != Next::Go) return next;
    }
    if (!due.bySound) {
        const Next next = ClockTurn(p, now, &due);
        if (next != Next::Go) return next;
    }
    if (due.frame != p.shown && p.run.Holds(due.frame)) {
        const Traversal& t = p.traversal;
        // The frames passed over were late: dropped, never drawn.
        if (t.Offset(due.frame) > t.Offset(p.shown) && !Late(p, p.shown, due.frame, now, due.bySound))
            return Ended(p);
        const uint32_t periods = static_cast<uint32_t>(t.Offset(due.frame) - t.Offset(p.clock.base));
        const uint32_t target = due.bySound || !p.paced ? now : p.clock.start + DeadlineOffset(periods, p.Fps());
        if (!DrawTurn(p, due.frame, now, target, due.next, due.bySound)) return Ended(p);
    }
    return WaitForNext(p, due.next);
}

// Where it ends: paused, or driven by the shuttle, where it stands; under
// the user's hand, the hand's frame (the drag goes on); a pass the hand
// took to its end (End) that ran out, that frame; else the run's first.
void EndPlayback(Playback& p) {
    PreviewPlayer* player = p.player;
    const bool paused = player->pausePending;
    player->pausePending = false;
    StopPlayback(player);
    int32_t last = p.first;
    if (player->scrubbing || paused || (p.ranOut && player->shuttled)) last = player->currentFrame;
    else if (p.ranOut && p.chosenEnd) last = p.traversal.end;
    ShowFrame(last, p.owner, p.table, p.edit);
}

// The playback itself: from `from` (the range's start for the play command,
// the frame shown for the shuttle) at the player's speed.
//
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
// device is playing, by its played count; otherwise the clock's, a frame
// period over the speed after the one before. The loop draws the due frame
// when it is not the one it drew last, counts the frames passed over as
// dropped, and waits until the next one is due (and, while the sound leads,
// no longer than half a block, to steer the sound at least that often).
//
// The user may move the playback by hand: while the bar is held the loop
// only waits (and the sound is silent); a frame chosen by hand (a release of
// the bar, Home, End) ends the wait at once, and the playback goes on from
// that frame: its sound from the frame's samples, its deadlines from the
// moment it was chosen. So does a change of speed or direction, from the
// frame shown. At a traversal's end the repeat setting, read then, says
// whether the playback stops, starts again or turns back.
bool Play(PreviewPlayer* const& owner, FilterTable* table, EditHandle edit, bool fromShown) {
    const uint32_t began = ClockNow();
    PreviewPlayer* const player = owner;
    if (!player || !player->cache) return false;
    const PreviewCache& cache = *player->cache;
    const int32_t first = cache.firstFrame;
    const int32_t end = static_cast<int32_t>(static_cast<uint32_t>(first) + cache.loadedCount.load());
    if (cache.loading.load() || !cache.playable || end <= first) return false;

    player->playing = true;
    player->seekPending = false;  // a choice made before this playback is not for it
    player->speedPending = false;
    player->pausePending = false;
    player->soundLeads = false;
    player->shuttled = fromShown;
    if (!fromShown) player->speed = 1.0;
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
    const bool playAudio = (mode == 0 || mode == 2) && paced;

    Playback p{owner, player, table, edit, &pacing.wait, FrameSpan{first, end - 1}, first, paced, Traversal{},
               player->speed < 0 ? -player->speed : player->speed, ClockPace{}};
    p.traversal.direction = player->speed < 0 ? -1 : 1;
    {
        const FrameSpan range = PlayRange(*player);
        p.traversal.from = p.traversal.direction > 0 ? range.first : range.last;
        if (fromShown && p.run.Holds(player->currentFrame)) p.traversal.from = player->currentFrame;
        p.traversal.end = TraversalEnd(p.run, range, p.traversal.from, p.traversal.direction);
    }
    if (showVideo && !fromShown) ClearView(*player);
    p.clock = ClockPace{began, p.traversal.from};
    // The sound leads from its first sample, which is then with the device.
    player->soundLeads = playAudio && SoundFrom(player, p.traversal.from);
    p.shown = fromShown && p.traversal.from == player->currentFrame ? p.traversal.from
                                                                     : p.traversal.from - p.traversal.direction;
    p.pumpedAt = began;
    for (;;) {
        // The host's quit, met by this loop's wait or one nested in it, or
        // posted while a turn drew: nothing more is drawn or sounded. (Looking
        // may deliver a message sent from another thread, an exit among them.)
        const bool quit = QuitPending();
        if (p.Gone()) return true;
        if (quit) return EndForQuit(player);
        if (!player->playing) break;
        const Next next = player->scrubbing ? HeldTurn(p) : Turn(p);
        if (next == Next::Left) return true;
        if (next == Next::Quit) return EndForQuit(player);
        if (next == Next::Stop) break;
    }
    EndPlayback(p);
    return true;
}

}  // namespace

bool RunPlayback(PreviewPlayer* const& owner, FilterTable* table, EditHandle edit) {
    return Play(owner, table, edit, false);
}

bool PlayFromShown(PreviewPlayer* const& owner, FilterTable* table, EditHandle edit) {
    PreviewPlayer* const player = owner;
    if (!player || !player->cache || player->cache->loading.load() || !player->cache->playable) return false;
    const PreviewCache& cache = *player->cache;
    if (cache.loadedCount.load() == 0) return false;
    const FrameSpan run{cache.firstFrame,
                        static_cast<int32_t>(static_cast<uint32_t>(cache.firstFrame) + cache.loadedCount.load() - 1u)};
    const FrameSpan range = PlayRange(*player);
    // At the end there is nothing left to play: the range again from its start.
    const int32_t shown = player->currentFrame;
    if (run.Holds(shown) && shown == TraversalEnd(run, range, shown, 1) && shown != range.first) {
        ShowFrame(range.first, owner, table, edit);
        if (Freed(owner, player)) return true;
    }
    player->speed = 1.0;
    return Play(owner, table, edit, true);
}

bool Shuttle(PreviewPlayer* const& owner, FilterTable* table, EditHandle edit, int32_t direction, bool half) {
    PreviewPlayer* const player = owner;
    if (!player || !player->cache) return false;
    const double speed = ShuttleSpeed(player->speed, player->playing, direction, half);
    if (!player->playing) {
        player->speed = speed;
        return Play(owner, table, edit, true);
    }
    player->shuttled = true;
    if (speed == player->speed) return true;
    const bool hadSound = player->soundLeads || player->sound.feeding;
    player->speed = speed;
    player->speedPending = true;
    // Heard within a block: the sound goes on from the frame shown, the new
    // way at the new speed, or falls silent at 4x.
    const int32_t mode = player->settings->playMode;
    const bool withSound = (mode == 0 || mode == 2) && player->rate > 0;
    if (withSound && !player->scrubbing) player->soundLeads = SoundFrom(player, player->currentFrame);
    if (!player->soundLeads && hadSound) Silence(player);
    return true;
}
