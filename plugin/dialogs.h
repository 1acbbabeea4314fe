// The settings dialog and the information box.
#pragma once

#include <windows.h>

INT_PTR CALLBACK SettingsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Reports the memory the cache holds and the length of its last run.
void ShowInformation(HWND owner, HINSTANCE instance);
