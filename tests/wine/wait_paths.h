// The player's two ways of sleeping between frames, for cases that must hold
// on both: the high-resolution timer (what a playback uses where the system
// grants it, as Wine and Windows 10 1803+ do) and the Sleep(1) polling of
// older systems, forced through the platform's seam.
//
//   WINE_TEST_ON_EACH_WAIT(StopEndsAPlayback) { ... }   // the body runs twice
//   WINE_TIMED_TEST_ON_EACH_WAIT(...)                    // the same, judging real time
#pragma once

#include "playback/platform.h"
#include "tests/wine/wine_test.h"

namespace wait_paths {

// Forces the polling for a scope, and gives the system's choice back after
// it, a failed REQUIRE included.
struct Forced {
    explicit Forced(bool polling) { ForcePolling(polling); }
    ~Forced() { ForcePolling(false); }
    Forced(const Forced&) = delete;
    Forced& operator=(const Forced&) = delete;
};

inline void OnEachWait(void (*body)()) {
    for (bool polling : {false, true}) {
        const Forced forced(polling);
        wine_test::Note note(polling ? "Sleep(1) polling" : "high-resolution timer");
        // A REQUIRE in the body ends this path only; the other still runs.
        try {
            body();
        } catch (const wine_test::RequireFailed&) {
        }
    }
}

}  // namespace wait_paths

#define WAIT_PATHS_CASE(registrar, name)                                            \
    static void WINE_TEST_CONCAT(wait_body_, name)();                               \
    registrar(name) { ::wait_paths::OnEachWait(&WINE_TEST_CONCAT(wait_body_, name)); } \
    static void WINE_TEST_CONCAT(wait_body_, name)()
#define WINE_TEST_ON_EACH_WAIT(name) WAIT_PATHS_CASE(WINE_TEST, name)
#define WINE_TIMED_TEST_ON_EACH_WAIT(name) WAIT_PATHS_CASE(WINE_TIMED_TEST, name)
