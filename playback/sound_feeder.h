// A thread of the sound's own that keeps its device fed while the window
// thread is held: a menu or a dialog open, the title bar dragged, a host
// call that takes longer than the device's ring (each runs a loop of its own
// in which the playback's wait never turns). The window thread only steers
// the sound; the feeder hands the device its blocks.
//
// Contract:
//  StartFeeder  A thread that calls turn(arg) every few milliseconds, each
//               time with the feeder's lock held, until StopFeeder. It runs
//               at the priority the system gives sound threads. Null where
//               no thread can be had: the window thread's own feeds are then
//               all there is, as they would be anyway.
//  StopFeeder   Ends the thread after its current turn and waits for it.
//               Never called with the lock held (the turn waits for it).
//               Null is harmless.
//  Lock/Unlock  The lock that every turn holds: whatever the turn reads or
//               writes, the window thread touches only while it holds it.
//               Not recursive. Null is harmless (no thread, nothing to
//               exclude).
// The native tests' platform runs the turns itself, when a test says, so
// that a held window thread is modelled on their fake clock.
#pragma once

struct SoundFeeder;  // the back-end's own record

using FeederTurn = void (*)(void* arg);

SoundFeeder* StartFeeder(FeederTurn turn, void* arg);
void StopFeeder(SoundFeeder* feeder);
void LockFeeder(SoundFeeder* feeder);
void UnlockFeeder(SoundFeeder* feeder);

// Holds the feeder's lock for a scope.
class FeederLock {
public:
    explicit FeederLock(SoundFeeder* feeder) : feeder_(feeder) { LockFeeder(feeder_); }
    ~FeederLock() { UnlockFeeder(feeder_); }
    FeederLock(const FeederLock&) = delete;
    FeederLock& operator=(const FeederLock&) = delete;

private:
    SoundFeeder* feeder_;
};
