// The edges the player touches: the millisecond clock, the thread's message
// queue and the sleep between frames (the sound device has a seam of its
// own, sound_device.h). The product links the Windows back-end; the schedule
// tests link a fake clock.
// Contract: ClockNow is a wrapping 32-bit millisecond counter.
// PumpOneMessage removes one queued message of the thread and dispatches it
// (Message), or finds the queue empty (Nothing). A quit message is not ours to take: it goes back into the queue
// with its exit code, for the host's own loop, and PumpOneMessage reports
// Quit, so that the caller's nested loop ends as nested loops on Windows do.
// QuitPending tells whether a quit message waits in the queue, leaving it
// there (a loop nested in ours may have met it and put it back).
// Sleeping: each playback opens a PlaybackWait and closes it on its way out;
// a nested playback opens its own, so it never re-arms the one it is nested
// in. SleepInWait sleeps while a wait has `remaining` ms to go by ClockNow:
// where the system grants a high-resolution waitable timer, until about then
// or until a message arrives for the thread, whichever comes first; elsewhere
// for about a millisecond (Sleep(1), which the system's default timer
// resolution may stretch to 15.6 ms). The caller reads the clock again after
// each sleep. Whether the timer exists is asked once per process; nothing
// global (timer resolution, priority, power) is changed. Calls come from the
// thread that opened the wait.
#pragma once

#include <cstdint>

enum class Pumped { Nothing, Message, Quit };

uint32_t ClockNow();
Pumped PumpOneMessage();
bool QuitPending();

struct PlaybackWait {
    void* timer = nullptr;  // the back-end's timer; null: Sleep(1) polling
};

PlaybackWait OpenPlaybackWait();
void ClosePlaybackWait(PlaybackWait& wait);
void SleepInWait(PlaybackWait& wait, uint32_t remaining);

// Whether a playback started now waits on the high-resolution timer. Tests
// force the polling with ForcePolling(true), to run both paths on a system
// that has the timer; false gives the system's answer back.
bool WaitsOnTimer();
void ForcePolling(bool force);
