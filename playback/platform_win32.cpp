#include "playback/platform.h"

#include "cache/os_objects.h"

#include <windows.h>

#include <atomic>

// Windows 10 version 1803 and later; older systems refuse the flag
// (ERROR_INVALID_PARAMETER). Wine accepts it and times the wait as precisely
// as any other. MinGW's headers lack the name.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// Not timeGetTime: it advances with the system's clock interrupt, and a host
// that never raises the timer resolution may see it step by 15.6 ms, which
// would pace the frames and end the waits as coarsely as Sleep(1) did. The
// performance counter reads to the millisecond whatever the resolution.
uint32_t ClockNow() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return f.QuadPart > 0 ? f.QuadPart : 1;
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    // Whole seconds and the rest apart, so that nothing overflows; the
    // counter's milliseconds modulo 2^32, as the contract wants.
    return static_cast<uint32_t>(now.QuadPart / frequency * 1000 + now.QuadPart % frequency * 1000 / frequency);
}

Pumped PumpOneMessage() {
    MSG message;
    if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return Pumped::Nothing;
    if (message.message == WM_QUIT) {
        // Put back for the host's own loop, which sees it once playback has
        // returned. A pending quit outranks timers and paint, so a loop that
        // went on pumping would take it again and again and never end.
        PostQuitMessage(static_cast<int>(message.wParam));
        return Pumped::Quit;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
    return Pumped::Message;
}

bool QuitPending() {
    // Filtered to the quit alone, the peek finds it behind any posted messages.
    MSG message;
    return PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != 0;
}

namespace {

enum : int { kUnknown, kGranted, kRefused };
std::atomic<int> g_timerKind{kUnknown};
std::atomic<bool> g_forcePolling{false};

// Windows Vista and later: looked up, not imported, so that the DLL still
// loads on the older systems it supports, which then poll.
using CreateWaitableTimerExWFunction = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD);

HANDLE CreateHighResolutionTimer() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel ? GetProcAddress(kernel, "CreateWaitableTimerExW") : nullptr;
    if (!found) return nullptr;
    // Through void (*)(), the one cast between function types that GCC
    // does not warn about.
    auto create = reinterpret_cast<CreateWaitableTimerExWFunction>(reinterpret_cast<void (*)()>(found));
    return create(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_MODIFY_STATE | SYNCHRONIZE);
}

}  // namespace

PlaybackWait OpenPlaybackWait() {
    PlaybackWait wait;
    if (g_forcePolling.load() || g_timerKind.load() == kRefused) return wait;
    HANDLE timer = CreateHighResolutionTimer();
    if (timer) CountOpened(OsObject::Timer);
    // Asked once: a refusal of the first timer means the system has none. A
    // later failure (no handles left, say) makes only that playback poll.
    if (g_timerKind.load() == kUnknown) g_timerKind.store(timer ? kGranted : kRefused);
    wait.timer = timer;
    return wait;
}

void ClosePlaybackWait(PlaybackWait& wait) {
    if (wait.timer && CloseHandle(static_cast<HANDLE>(wait.timer))) CountClosed(OsObject::Timer);
    wait.timer = nullptr;
}

void SleepInWait(PlaybackWait& wait, uint32_t remaining) {
    if (!wait.timer) {
        Sleep(1);
        return;
    }
    // The clock reads whole milliseconds, so the wait is over somewhere in
    // its last millisecond. Sleep until that millisecond begins, then half a
    // millisecond at a time: the wait ends no later than the polling's would.
    LARGE_INTEGER due;
    due.QuadPart = remaining > 1 ? -static_cast<LONGLONG>(remaining - 1) * 10000 : -5000;  // relative, 100 ns units
    HANDLE timer = static_cast<HANDLE>(wait.timer);
    if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        Sleep(1);
        return;
    }
    // Wakes at the timer or at any input, also input already seen by an
    // earlier peek (MWMO_INPUTAVAILABLE), so no message waits for the timer.
    MsgWaitForMultipleObjectsEx(1, &timer, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

bool WaitsOnTimer() {
    if (g_forcePolling.load()) return false;
    if (g_timerKind.load() == kUnknown) {
        PlaybackWait probe = OpenPlaybackWait();
        ClosePlaybackWait(probe);
    }
    return g_timerKind.load() == kGranted;
}

void ForcePolling(bool force) { g_forcePolling.store(force); }
