// The edges the player touches: the millisecond clock, the sound player, the
// thread's message queue and the sleep between frames. The product links the
// Windows back-end; the schedule tests link a fake clock.
// Contract: ClockNow is a wrapping 32-bit millisecond counter. PlayWaveImage
// starts a RIFF/WAVE image held in memory asynchronously, replacing any sound
// that plays; a null image stops the sound. PumpOneMessage removes one queued
// message of the thread and dispatches it (Message), or finds the queue empty
// (Nothing). A quit message is not ours to take: it goes back into the queue
// with its exit code, for the host's own loop, and PumpOneMessage reports
// Quit, so that the caller's nested loop ends as nested loops on Windows do.
// QuitPending tells whether a quit message waits in the queue, leaving it
// there (a loop nested in ours may have met it and put it back).
// Sleeping: each playback opens a PlaybackWait and closes it on its way out;
// a nested playback opens its own, so it never re-arms the one it is nested
// in. BeginWait starts a wait of `milliseconds` from now, WaitOver tells
// whether that time has passed, and SleepInWait sleeps: where the system
// grants a high-resolution waitable timer, until the wait is over or a
// message arrives for the thread, whichever comes first; elsewhere for about
// a millisecond (Sleep(1), which the system's default timer resolution may
// stretch to 15.6 ms), with the time then read from ClockNow. Whether the
// timer exists is asked once per process; nothing global (timer resolution,
// priority, power) is changed. Calls are from the thread that opened it.
#pragma once

#include <cstdint>

enum class Pumped { Nothing, Message, Quit };

uint32_t ClockNow();
void PlayWaveImage(const void* image);
Pumped PumpOneMessage();
bool QuitPending();

struct PlaybackWait {
    void* timer = nullptr;  // the back-end's timer; null: Sleep(1) polling
    uint32_t start = 0;     // the wait in progress, by the clock (polling)
    uint32_t length = 0;
};

PlaybackWait OpenPlaybackWait();
void ClosePlaybackWait(PlaybackWait& wait);
void BeginWait(PlaybackWait& wait, uint32_t milliseconds);
bool WaitOver(const PlaybackWait& wait);
void SleepInWait(PlaybackWait& wait);

// Whether a playback started now waits on the high-resolution timer. Tests
// force the polling with ForcePolling(true), to run both paths on a system
// that has the timer; false gives the system's answer back.
bool WaitsOnTimer();
void ForcePolling(bool force);
