// The real-time player and the show-frame operations. Playback has no thread
// of its own: RunPlayback runs inside the play command and pumps the thread's
// messages while it waits, so every other message reaches the window hook
// nested inside it.
#pragma once

#include "cache/preview_cache.h"
#include "host_api/filter_table.h"
#include "playback/platform.h"
#include "playback/preview_settings.h"
#include "playback/wave_image.h"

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
    // The sound of a playback that went on from a frame after the run's
    // first: a WAV image of its own, kept for as long as the sound player may
    // read it (until the sound is stopped or replaced).
    WaveBuffer seekSound;
};

// Plays the cache's run from its first frame until the end (or for ever with
// the loop flag), a stop, or the host's quit message. `owner` is the variable
// through which the window hook reaches its player: the exit message frees the
// player and sets it to null, so the loop reads it after every wait and every
// host call (a host may handle messages inside its services) and, when it no
// longer names the player it started with, returns without touching the old
// records. (An exit and an init inside one wait may give the new player
// the old one's address: the loop then goes on with that live player, which
// is not playing, and ends at its next test.) False, with nothing done, while
// the cache loads or holds no playable run. Its end shows the run's first
// frame; the hand's frame when it ends while the user holds the bar; the
// run's last when the pass the hand took there (End) runs out.
bool RunPlayback(PreviewPlayer* const& owner, FilterTable* table, EditHandle edit);
// Clears the player's playing flag (a loop sees it after its wait) and
// silences the sound. Harmless when nothing plays; `player` may be null.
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
// its sound from the frame's samples. It does so also when another frame,
// drawn inside the host calls of this one, stands on the screen instead.
// BeginScrub: the user takes hold of the bar; a running
// playback falls silent and draws nothing until EndScrub, when it goes on
// from the frame shown then (the frames shown in between are SeekTo's or
// ShowFrame's). Each is harmless in any state; `player` may be null.
bool SeekTo(int32_t frame, PreviewPlayer* const& owner, FilterTable* table, EditHandle edit);
void BeginScrub(PreviewPlayer* player);
void EndScrub(PreviewPlayer* player);
// Pumps the thread's messages for `milliseconds` from its own start, sleeping
// on `wait` whenever the queue is empty; each message is handled completely
// as it comes. False when it met a quit message, which it put back and
// stopped at. 0 ms returns at once.
bool WaitPumpingMessages(PlaybackWait& wait, uint32_t milliseconds);
