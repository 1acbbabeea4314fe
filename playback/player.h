// The real-time player and the show-frame operations. Playback has no thread
// of its own: RunPlayback runs inside the play command and pumps the thread's
// messages while it waits, so every other message reaches the window hook
// nested inside it.
#pragma once

#include "cache/preview_cache.h"
#include "host_api/filter_table.h"
#include "playback/platform.h"
#include "playback/preview_settings.h"
#include "playback/sound_output.h"
#include "playback/transport.h"

#include <cstdint>

struct PreviewPlayer {
    void* window;
    PreviewCache* cache;
    PreviewSettings* settings;
    double rate = 0.0;  // frames per second of the current playback
    int32_t currentFrame = 0;
    bool playing = false;
    // The title's name, from the plug-in's own record: a host that passes a
    // copy of the record must not change or blank it.
    const char* displayName = nullptr;
    // The title's formats of a speed other than 1x forward, from the
    // plug-in's resources (title.h); null: the title does not show it.
    const char* forwardSpeedText = nullptr;
    const char* backwardSpeedText = nullptr;
    // The user holds the position bar: a playback draws nothing and stays
    // silent until the bar is let go.
    bool scrubbing = false;
    // The user chose the frame shown by hand (a press, a drag, Home, End)
    // while the load that runs now went on: its arrivals leave that frame on
    // screen. A new load clears it.
    bool chosenDuringLoad = false;
    // A playback is to go on from seekFrame, its deadlines counted from
    // seekTime (the clock when the user chose the frame).
    bool seekPending = false;
    int32_t seekFrame = 0;
    uint32_t seekTime = 0;
    // The sound device, and whether the running playback streams to it:
    // while it does, the device's played count says which frame to show.
    SoundOutput sound;
    bool soundLeads = false;
    // The speed and direction of the playback: 1 forward, -1 backward, and
    // 0.5, 2 and 4 either way. A playback started by the play command plays
    // at 1 forward; the shuttle (J, L) sets it.
    double speed = 1.0;
    bool speedPending = false;  // changed while playing: the loop goes on from the frame shown at it
    bool shuttled = false;      // the playback was driven by the shuttle: its end stays where it ran out
    bool pausePending = false;  // K: the playback ends where it is
    // The range the user marked within the run (kNoMark: none), which a
    // playback plays (and loops or bounces) instead of the whole run.
    int32_t inMark = kNoMark;
    int32_t outMark = kNoMark;
    // The passes to come as the marks and the repeat setting say, in frames
    // of the run: written by the playback at each turn, handed to its sound
    // then, and read by its picture at each traversal's end.
    PassPlan plan;
};

// Plays the cache's run from the first frame of its marked range (the run's
// first without marks) to the range's end, then stops, starts again or turns
// back as the repeat setting says at that moment, until a stop, a pause or
// the host's quit message. Each frame is on the
// screen for its own period, from the moment its sound begins: while sound
// plays, the moment the device's played count reaches the frame's first
// sample; without sound (no device, video only, a device that stalls or goes
// away), the clock's deadlines from the pass's start. Frames whose period
// has passed before they could be drawn are dropped. `owner` is the variable
// through which the window hook reaches its player: the exit message frees the
// player and sets it to null, so the loop reads it after every wait and every
// host call (a host may handle messages inside its services) and, when it no
// longer names the player it started with, returns without touching the old
// records. (An exit and an init inside one wait may give the new player
// the old one's address: the loop then goes on with that live player, which
// is not playing, and ends at its next test.) False, with nothing done, while
// the cache loads or holds no playable run. Its end shows the run's first
// frame; the frame it stands on after a pause or when the shuttle drove it;
// the hand's frame when it ends while the user holds the bar; the run's last
// when the pass the hand took there (End) runs out.
bool RunPlayback(PreviewPlayer* const& owner, FilterTable* table, EditHandle edit);
// The shuttle (J and L; `direction` +1 for L, -1 for J; `half` with Shift):
// while a playback runs, its speed and direction change at once, from the
// frame shown (its sound within a block); otherwise a playback starts from
// the frame shown at that speed, and returns when it ends. Speeds as
// ShuttleSpeed gives them; at 4x the sound is silent.
bool Shuttle(PreviewPlayer* const& owner, FilterTable* table, EditHandle edit, int32_t direction, bool half);
// Space: a playback at 1x forward from the frame shown, or from the range's
// start when the frame shown is where that playback would end at once (the
// range's last frame, or the run's past the range); like the shuttle's, it
// ends where it runs out, and returns when it ends. False, with nothing
// done, as RunPlayback.
bool PlayFromShown(PreviewPlayer* const& owner, FilterTable* table, EditHandle edit);
// K: a running playback ends at the frame shown, which stays with its bar and
// title. Harmless when nothing plays.
void PausePlayback(PreviewPlayer* player);
// The in (or out) mark at the frame shown, within the run; ClearMarks takes
// both away. A running playback keeps its pass and plays the new range from
// its next one. Marks outside a new run are dropped when it is loaded
// (KeepMarksWithin).
void SetMark(PreviewPlayer* player, bool in);
void ClearMarks(PreviewPlayer* player);
void KeepMarksWithin(PreviewPlayer* player, int32_t runFirst, uint32_t runFrames);
// The range a playback plays now: the marks' within the cache's run.
FrameSpan PlayRange(const PreviewPlayer& player);
// Clears the player's playing flag (a loop sees it after its wait) and
// silences the sound within a block. Harmless when nothing plays; `player`
// may be null.
void StopPlayback(PreviewPlayer* player);
// Shows a cached frame with its bar and title; false when it is not cached.
// `owner` is the variable through which the window hook reaches its player:
// the host's services may handle the exit message, which frees the player and
// resets it, and the frame is then not drawn. The host is asked only for a
// frame in the run.
bool ShowFrame(int32_t frame, PreviewPlayer* const& owner, FilterTable* table, EditHandle edit);
bool ShowCurrentFrame(PreviewPlayer* const& owner, FilterTable* table, EditHandle edit);

// Moving through the run by hand. SeekTo shows a cached frame as ShowFrame
// does (true when drawn); while a playback runs and the bar is not held, the
// playback goes on from that frame at once: its deadlines counted from now,
// its sound from the frame's samples, handed to the device before SeekTo
// returns. It does so also when another frame, drawn inside the host calls
// of this one, stands on the screen instead.
// BeginScrub: the user takes hold of the bar; a running playback falls
// silent and draws nothing until EndScrub, when it goes on from the frame
// shown then (the frames shown in between are SeekTo's or ShowFrame's).
// HearFrame: a frame shown by hand is heard once, as a short grain of its
// own sound in place of any grain before it, unless a playback streams its
// sound (it plays on) or the play mode shows video only. Each is harmless in
// any state; `player` may be null.
bool SeekTo(int32_t frame, PreviewPlayer* const& owner, FilterTable* table, EditHandle edit);
void BeginScrub(PreviewPlayer* player);
void EndScrub(PreviewPlayer* player);
void HearFrame(PreviewPlayer* player, int32_t frame);
// Pumps the thread's messages for `milliseconds` from its own start, sleeping
// on `wait` whenever the queue is empty; each message is handled completely
// as it comes. False when it met a quit message, which it put back and
// stopped at. 0 ms returns at once.
bool WaitPumpingMessages(PlaybackWait& wait, uint32_t milliseconds);
