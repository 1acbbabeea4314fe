#include "tests/native/support/fake_platform.h"

#include "playback/platform.h"
#include "playback/sound_feeder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

struct Event {
    uint32_t time;
    uint64_t order;
    std::function<void()> run;
};

struct Timer {};  // stands for the system's; only its identity counts

struct State {
    std::mutex lock;
    uint32_t start = 0;
    uint64_t elapsedUs = 0;
    uint64_t limit = 600000;
    fake_platform::Sleep sleep = fake_platform::Sleep::Polling1ms;
    uint64_t nextOrder = 0;
    int pumpCalls = 0;
    int sleeps = 0;
    int mostOpen = 0;
    std::vector<std::unique_ptr<Timer>> timers;  // open ones
    std::vector<Event> events;
    std::optional<int> quit;
};

State& S() {
    static State state;
    return state;
}

uint32_t NowLocked(const State& s) { return s.start + static_cast<uint32_t>(s.elapsedUs / 1000); }

void MoveTo(State& s, uint64_t elapsedUs) {
    s.elapsedUs = elapsedUs;
    if (s.elapsedUs / 1000 > s.limit) {
        std::fprintf(stderr, "fake clock: moved %llu ms, beyond the test's %llu ms; taken for a hang\n",
                     static_cast<unsigned long long>(s.elapsedUs / 1000), static_cast<unsigned long long>(s.limit));
        std::abort();
    }
}

// When the earliest scripted message falls due, in microseconds since Reset;
// 0 when one is due already, UINT64_MAX when none is queued.
uint64_t NextEventUs(const State& s) {
    uint64_t next = UINT64_MAX;
    for (const Event& e : s.events) {
        const int32_t ahead = static_cast<int32_t>(e.time - NowLocked(s));
        if (ahead <= 0) return 0;
        next = std::min(next, (s.elapsedUs / 1000 + static_cast<uint64_t>(ahead)) * 1000);
    }
    return next;
}

Timer* Find(State& s, void* timer) {
    for (auto& t : s.timers)
        if (t.get() == timer) return t.get();
    std::fprintf(stderr, "fake platform: a wait on a timer that is not open\n");
    std::abort();
}

}  // namespace

namespace fake_platform {

void Reset(uint32_t start, uint32_t limit, Sleep sleep) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.start = start;
    s.elapsedUs = 0;
    s.limit = limit;
    s.sleep = sleep;
    s.pumpCalls = 0;
    s.sleeps = 0;
    s.mostOpen = static_cast<int>(s.timers.size());
    s.events.clear();
    s.quit.reset();
}

uint32_t Now() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return NowLocked(s);
}

void Advance(uint32_t milliseconds) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    MoveTo(s, s.elapsedUs + uint64_t{milliseconds} * 1000);
}

void At(uint32_t time, std::function<void()> event) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.events.push_back(Event{time, s.nextOrder++, std::move(event)});
}

void PostQuit(int code) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.quit = code;
}

std::optional<int> QuitCode() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.quit;
}

uint64_t Elapsed() { return ElapsedUs() / 1000; }

uint64_t ElapsedUs() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.elapsedUs;
}

int PumpCalls() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.pumpCalls;
}

int Sleeps() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.sleeps;
}

int OpenTimers() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int>(s.timers.size());
}

int MostOpenTimers() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.mostOpen;
}

}  // namespace fake_platform

uint32_t ClockNow() { return fake_platform::Now(); }

Pumped PumpOneMessage() {
    State& s = S();
    std::function<void()> run;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        ++s.pumpCalls;
        const uint32_t now = NowLocked(s);
        // The earliest due event; due means its time is not ahead of the clock.
        auto due = s.events.end();
        for (auto it = s.events.begin(); it != s.events.end(); ++it) {
            if (static_cast<int32_t>(it->time - now) > 0) continue;
            if (due == s.events.end() || static_cast<int32_t>(it->time - due->time) < 0 ||
                (it->time == due->time && it->order < due->order))
                due = it;
        }
        // Posted messages come before a quit; the quit taken is put back at once.
        if (due == s.events.end()) return s.quit ? Pumped::Quit : Pumped::Nothing;
        run = std::move(due->run);
        s.events.erase(due);
    }
    run();  // outside the lock: it may pump again (a nested playback)
    return Pumped::Message;
}

bool QuitPending() { return fake_platform::QuitCode().has_value(); }

PlaybackWait OpenPlaybackWait() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    PlaybackWait wait;
    if (s.sleep != fake_platform::Sleep::Timer) return wait;
    s.timers.push_back(std::make_unique<Timer>());
    s.mostOpen = std::max(s.mostOpen, static_cast<int>(s.timers.size()));
    wait.timer = s.timers.back().get();
    return wait;
}

void ClosePlaybackWait(PlaybackWait& wait) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!wait.timer) return;
    Find(s, wait.timer);
    s.timers.erase(std::find_if(s.timers.begin(), s.timers.end(),
                                [&wait](const std::unique_ptr<Timer>& t) { return t.get() == wait.timer; }));
    wait.timer = nullptr;
}

void SleepInWait(PlaybackWait& wait, uint32_t remaining) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.sleeps;
    if (wait.timer) {
        // For the time that remains or until the first message, whichever
        // comes first; at once when a message is there already (a quit too).
        Find(s, wait.timer);
        if (s.quit) return;
        const uint64_t until = std::min(s.elapsedUs + uint64_t{remaining} * 1000, NextEventUs(s));
        if (until > s.elapsedUs) MoveTo(s, until);
        return;
    }
    if (s.sleep == fake_platform::Sleep::PollingCoarse)
        MoveTo(s, (s.elapsedUs / fake_platform::kCoarseTickUs + 1) * fake_platform::kCoarseTickUs);
    else
        MoveTo(s, s.elapsedUs + 1000);
}

bool WaitsOnTimer() { return S().sleep == fake_platform::Sleep::Timer; }

void ForcePolling(bool) {}  // the tests choose the sleep with Reset

// The sound's feeder: no thread; its turns run when a test runs them
// (RunFeeders), as a thread would while the window thread is held. Its lock
// is checked: taken twice, or a feeder stopped while it is held, would
// deadlock on Windows, and aborts here.
struct SoundFeeder {
    FeederTurn turn;
    void* arg;
    bool locked = false;
};

namespace {

std::vector<SoundFeeder*>& AllFeeders() {
    static std::vector<SoundFeeder*> feeders;
    return feeders;
}

[[noreturn]] void FeederMisuse(const char* what) {
    std::fprintf(stderr, "fake platform: %s (a deadlock on Windows)\n", what);
    std::abort();
}

}  // namespace

SoundFeeder* StartFeeder(FeederTurn turn, void* arg) {
    if (!turn) return nullptr;
    AllFeeders().push_back(new SoundFeeder{turn, arg});
    return AllFeeders().back();
}

void StopFeeder(SoundFeeder* f) {
    if (!f) return;
    if (f->locked) FeederMisuse("a feeder stopped while its lock is held");
    auto& all = AllFeeders();
    all.erase(std::remove(all.begin(), all.end(), f), all.end());
    delete f;
}

void LockFeeder(SoundFeeder* f) {
    if (!f) return;
    if (f->locked) FeederMisuse("a feeder's lock taken twice");
    f->locked = true;
}

void UnlockFeeder(SoundFeeder* f) {
    if (f) f->locked = false;
}

namespace fake_platform {

int RunFeeders() {
    const std::vector<SoundFeeder*> all = AllFeeders();  // a turn may not start or stop one
    for (SoundFeeder* f : all) {
        LockFeeder(f);
        f->turn(f->arg);
        UnlockFeeder(f);
    }
    return static_cast<int>(all.size());
}

int Feeders() { return static_cast<int>(AllFeeders().size()); }

}  // namespace fake_platform
