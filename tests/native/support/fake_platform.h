// The player's edges for the schedule tests: a fake millisecond clock that
// moves only when the code under test sleeps or when a test moves it,
// scripted "messages" that the pump delivers once the clock has reached their
// time, and a model of each sleep (the sound device's fake, fake_sound.h,
// runs on this clock):
//   Polling1ms      Sleep(1) that sleeps exactly 1 ms;
//   PollingCoarse   Sleep(1) that wakes on the next 15.625 ms tick, as on a
//                   system at its default timer resolution;
//   Timer           the high-resolution timer: sleeps for the time that
//                   remains or until the next scripted message is due.
// Time runs in microseconds underneath; the clock shows whole milliseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace fake_platform {

enum class Sleep { Polling1ms, PollingCoarse, Timer };
constexpr uint32_t kCoarseTickUs = 15625;

// Starts afresh at `start` with no events, an empty log and the given sleep.
// A run that moves the clock more than `limit` ms past the start is taken
// for a hang and aborts the test program with a message.
void Reset(uint32_t start = 0, uint32_t limit = 600000, Sleep sleep = Sleep::Polling1ms);
uint32_t Now();
void Advance(uint32_t milliseconds);  // e.g. a long handler or a slow blit
// Runs `event` from the message pump once the clock has reached `time`
// (compared across the wrap). Events run in time order, one per pump call.
void At(uint32_t time, std::function<void()> event);
// As PostQuitMessage: from now on the pump, once no event is due, finds the
// quit, puts it back and reports it; QuitCode tells whether one is queued.
void PostQuit(int code);
std::optional<int> QuitCode();
uint64_t Elapsed();    // ms moved since Reset, not wrapped
uint64_t ElapsedUs();  // the same in microseconds
int PumpCalls();     // PumpOneMessage calls since Reset
int Sleeps();        // SleepInWait calls since Reset
// Timers: open now, and the most open at once since Reset.
int OpenTimers();
int MostOpenTimers();
// The sound's feeders (playback/sound_feeder.h): each one's turn, run now as
// its thread would, with its lock held; how many there were. Feeders tells
// how many are started and not stopped.
int RunFeeders();
int Feeders();

}  // namespace fake_platform
