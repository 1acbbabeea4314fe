// Hang guards. A watchdog kills the process, with a message naming what hung,
// when one step of a test runs far beyond any honest run: a last resort, as
// normal waits use StandinHost::PumpUntil, which fails the test on its
// time-out instead. Every guard is a hang guard only, never a speed goal, and
// each is multiplied by GuardScale() where code runs slower than here.
#pragma once

#include <string>

namespace standin {

// The factor of every hang guard: TAVELIN_GUARD_SCALE from the environment
// (a whole number from 1 to 100), else 1. The 32-bit guest sets it, since
// emulated code runs several times slower; a value out of range reads as 1.
unsigned GuardScale();

class Watchdog {
public:
    // Starts a thread that, unless the watchdog is destroyed or re-armed
    // first, prints "watchdog: <what> still running after N s; killing the
    // process" to stdout and stderr after `seconds` and terminates the
    // process with exit code 3.
    Watchdog(unsigned seconds, std::string what);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Names the step now running (shown in the message) and gives it the
    // full `seconds` from now: a guard per step, not per program, so a long
    // program of short steps is never taken for a hang. Thread-safe.
    void SetWhat(const std::string& what);

    struct State;

private:
    State* state_;
};

}  // namespace standin

namespace standin {

// Makes a fault end the process at once with exit code 4 and a line naming
// the exception and its address. Without it Wine starts its debugger on an
// unhandled fault, which waits for a terminal that tests do not have.
void ExitOnFault();

}  // namespace standin
