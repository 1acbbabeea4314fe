// The settings dialog and the information box.
#pragma once

#include <windows.h>

#include <cstdint>

INT_PTR CALLBACK SettingsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Reports the memory the cache holds and the length of its last run.
void ShowInformation(HWND owner, HINSTANCE instance);
// Tells the user that a load cached no frame because the memory setting
// (`setting` MiB) is below one picture of `neededMebibytes`, and which
// setting to raise.
void ShowLimitHoldsNoFrame(HWND owner, HINSTANCE instance, int32_t setting, int32_t neededMebibytes);
