// The sound's feeder thread on Windows.
#include "playback/sound_feeder.h"

#include "cache/os_objects.h"

#include <windows.h>

#include <process.h>

namespace {

// A turn every 5 ms asked; at the system's default timer resolution the wait
// lasts up to 15.6 ms, still far within the device's 320 ms ring.
constexpr DWORD kTurnMs = 5;

// The multimedia scheduler's class for sound threads (Vista and later):
// looked up, not imported, so that the DLL still loads where it is missing.
using AvSetFunction = HANDLE(WINAPI*)(LPCWSTR task, LPDWORD index);
using AvRevertFunction = BOOL(WINAPI*)(HANDLE task);

template <typename F>
F Lookup(HMODULE module, const char* name) {
    FARPROC found = module ? GetProcAddress(module, name) : nullptr;
    // Through void (*)(), the one cast between function types that GCC
    // does not warn about.
    return found ? reinterpret_cast<F>(reinterpret_cast<void (*)()>(found)) : nullptr;
}

}  // namespace

struct SoundFeeder {
    CRITICAL_SECTION lock;
    HANDLE stop = nullptr;    // set: the thread ends after its turn
    HANDLE thread = nullptr;
    FeederTurn turn = nullptr;
    void* arg = nullptr;
};

namespace {

unsigned __stdcall FeederMain(void* param) {
    SoundFeeder* f = static_cast<SoundFeeder*>(param);
    // Sound threads run above the window's: a busy machine must not be heard.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    HMODULE avrt = LoadLibraryW(L"avrt.dll");
    const auto set = Lookup<AvSetFunction>(avrt, "AvSetMmThreadCharacteristicsW");
    const auto revert = Lookup<AvRevertFunction>(avrt, "AvRevertMmThreadCharacteristics");
    DWORD index = 0;
    HANDLE task = set && revert ? set(L"Pro Audio", &index) : nullptr;
    while (WaitForSingleObject(f->stop, kTurnMs) == WAIT_TIMEOUT) {
        EnterCriticalSection(&f->lock);
        f->turn(f->arg);
        LeaveCriticalSection(&f->lock);
    }
    if (task) revert(task);
    if (avrt) FreeLibrary(avrt);
    return 0;
}

}  // namespace

SoundFeeder* StartFeeder(FeederTurn turn, void* arg) {
    if (!turn) return nullptr;
    auto* f = new SoundFeeder();
    InitializeCriticalSection(&f->lock);
    f->turn = turn;
    f->arg = arg;
    f->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Through the C run-time, so that its per-thread state exists on the thread.
    const uintptr_t handle = f->stop ? _beginthreadex(nullptr, 0, FeederMain, f, 0, nullptr) : 0;
    if (!handle) {
        if (f->stop) CloseHandle(f->stop);
        DeleteCriticalSection(&f->lock);
        delete f;
        return nullptr;
    }
    CountOpened(OsObject::Thread);
    f->thread = reinterpret_cast<HANDLE>(handle);
    return f;
}

void StopFeeder(SoundFeeder* f) {
    if (!f) return;
    SetEvent(f->stop);
    WaitForSingleObject(f->thread, INFINITE);
    if (CloseHandle(f->thread)) CountClosed(OsObject::Thread);
    CloseHandle(f->stop);
    DeleteCriticalSection(&f->lock);
    delete f;
}

void LockFeeder(SoundFeeder* f) {
    if (f) EnterCriticalSection(&f->lock);
}

void UnlockFeeder(SoundFeeder* f) {
    if (f) LeaveCriticalSection(&f->lock);
}
