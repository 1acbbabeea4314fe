#include "playback/platform.h"

#include <windows.h>
#include <mmsystem.h>

uint32_t ClockNow() { return timeGetTime(); }

void PlayWaveImage(const void* image) {
    if (image)
        PlaySoundA(static_cast<LPCSTR>(image), nullptr, SND_ASYNC | SND_MEMORY);
    else
        PlaySoundA(nullptr, nullptr, 0);  // stops whatever plays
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

void SleepOneTick() { Sleep(1); }
