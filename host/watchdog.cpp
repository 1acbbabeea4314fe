/*
 * Guards a test process against hangs and faults. A Watchdog owns a heap State that it shares with
 * its background thread. The thread reads the deadline under the critical section, wakes at least
 * once a second, and ends the process with code 3 once the deadline passes. SetWhat re-arms the
 * deadline from any thread, and the destructor signals the stop event and joins the thread before
 * freeing the State. ExitOnFault installs a filter that reports an unhandled exception and ends
 * the process with code 4.
 */
#include "host/watchdog.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace standin {

// The whole text must parse and lie in 1..100: "5" gives 5, while "5x", "", "0" and "101" all give
// 1.
unsigned GuardScale() {
    const char* text = std::getenv("TAVELIN_GUARD_SCALE");
    if (!text) return 1;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= 1 && value <= 100 ? static_cast<unsigned>(value) : 1;
}

// SetWhat writes what and deadline while the thread reads them, so both are touched only under
// lock; seconds and stop never change after construction.
struct Watchdog::State {
    unsigned seconds;
    std::string what;
    ULONGLONG deadline;  // GetTickCount64 time; under the lock
    CRITICAL_SECTION lock;
    HANDLE stop;
    HANDLE thread;
};

namespace {

DWORD WINAPI WatchdogThread(void* parameter) {
    auto* state = static_cast<Watchdog::State*>(parameter);
    std::string what;
    for (;;) {
        EnterCriticalSection(&state->lock);
        // Copies are taken so that the waiting and the printing run without holding the lock.
        const ULONGLONG deadline = state->deadline;
        what = state->what;
        LeaveCriticalSection(&state->lock);
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        // Wakes at least every second to see a re-armed deadline.
        const DWORD wait = static_cast<DWORD>(deadline - now < 1000 ? deadline - now : 1000);
        // A signalled stop event, or a failed wait, ends the thread without killing the process.
        if (WaitForSingleObject(state->stop, wait) != WAIT_TIMEOUT) return 0;
    }
    // Both streams: ctest shows either, and the window thread may be stuck anywhere.
    std::fprintf(stdout, "\nwatchdog: %s still running after %u s; killing the process\n", what.c_str(),
                 state->seconds);
    std::fflush(stdout);
    std::fprintf(stderr, "watchdog: %s still running after %u s; killing the process\n", what.c_str(),
                 state->seconds);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return 0;
}

}  // namespace

Watchdog::Watchdog(unsigned seconds, std::string what)
    : state_(new State{seconds, std::move(what), GetTickCount64() + seconds * 1000ull, {}, {}, {}}) {
    InitializeCriticalSection(&state_->lock);
    state_->stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The thread starts last because it uses the lock and the stop event at once.
    state_->thread = CreateThread(nullptr, 0, WatchdogThread, state_, 0, nullptr);
}

Watchdog::~Watchdog() {
    // Signalling first makes the thread's wait return, so the join does not last until the
    // deadline.
    SetEvent(state_->stop);
    if (state_->thread) {
        WaitForSingleObject(state_->thread, INFINITE);
        CloseHandle(state_->thread);
    }
    CloseHandle(state_->stop);
    DeleteCriticalSection(&state_->lock);
    delete state_;
}

void Watchdog::SetWhat(const std::string& what) {
    EnterCriticalSection(&state_->lock);
    state_->what = what;
    state_->deadline = GetTickCount64() + state_->seconds * 1000ull;
    LeaveCriticalSection(&state_->lock);
}

}  // namespace standin

namespace standin {
namespace {

LONG WINAPI ReportFault(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    fprintf(stderr, "fault: exception 0x%08lX at %p", static_cast<unsigned long>(record->ExceptionCode),
            record->ExceptionAddress);
    // ExceptionInformation[0] selects reading or writing, and [1] holds the address that was
    // accessed.
    if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2)
        fprintf(stderr, " (%s %p)", record->ExceptionInformation[0] ? "writing" : "reading",
                reinterpret_cast<void*>(record->ExceptionInformation[1]));
    fprintf(stderr, "; ending the process\n");
    fflush(stderr);
    // Code 4 tells a fault apart from the watchdog's code 3.
    TerminateProcess(GetCurrentProcess(), 4);
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void ExitOnFault() {
    // Suppresses the system's error boxes, which would otherwise block a test run with no one to
    // answer them.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(ReportFault);
}

}  // namespace standin
