// The edges the player touches: the millisecond clock, the sound player and
// the thread's message queue. The product links the Windows back-end; the
// schedule tests link a fake clock.
// Contract: ClockNow is a wrapping 32-bit millisecond counter. PlayWaveImage
// starts a RIFF/WAVE image held in memory asynchronously, replacing any sound
// that plays; a null image stops the sound. PumpOneMessage removes one queued
// message of the thread and dispatches it (Message), or finds the queue empty
// (Nothing). A quit message is not ours to take: it goes back into the queue
// with its exit code, for the host's own loop, and PumpOneMessage reports
// Quit, so that the caller's nested loop ends as nested loops on Windows do.
// QuitPending tells whether a quit message waits in the queue, leaving it
// there (a loop nested in ours may have met it and put it back).
// SleepOneTick sleeps about one millisecond.
#pragma once

#include <cstdint>

enum class Pumped { Nothing, Message, Quit };

uint32_t ClockNow();
void PlayWaveImage(const void* image);
Pumped PumpOneMessage();
bool QuitPending();
void SleepOneTick();
