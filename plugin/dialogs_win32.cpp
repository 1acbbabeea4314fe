// The memory settings dialog and the information box.
#include "plugin/dialogs.h"

#include "cache/preview_cache.h"
#include "plugin/entry.h"
#include "plugin/resource_ids.h"
#include "plugin/settings.h"
#include "plugin/window.h"

#include <cstdio>

namespace {
// Shared by the edit control's text, the loaded format strings and the formatted messages;
// snprintf and GetWindowTextA cut anything longer to fit it.
constexpr int kTextBuffer = 512;
}

INT_PTR CALLBACK SettingsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: {
        char text[kTextBuffer];
        snprintf(text, sizeof text, "%d", g_settings.useMemory);
        SetWindowTextA(GetDlgItem(dialog, IDC_MEMORY_EDIT), text);
        return TRUE;  // the dialog manager focuses the first tab stop
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: {
            char text[kTextBuffer];
            // GetWindowTextA stops at the buffer's end, so a longer entry is cut; the parse below
            // stops at the first non-digit anyway.
            GetWindowTextA(GetDlgItem(dialog, IDC_MEMORY_EDIT), text, sizeof text);
            // No range check here: an empty or non-numeric entry gives 0, a negative one is stored
            // as it is, and only values beyond 32 bits are brought to the nearest limit. The cache
            // takes the limit from this setting on the next load.
            g_settings.useMemory = ParseSettingNumber(text);
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        case IDCANCEL: EndDialog(dialog, IDCANCEL); return TRUE;
        default: return FALSE;
        }
    default: return FALSE;
    }
}

void ShowInformation(HWND owner, HINSTANCE instance) {
    // Starts empty, so snprintf below never reads an uninitialised format if the string resource
    // is missing.
    char format[kTextBuffer] = "";
    char text[kTextBuffer];
    // A compact run: the frames it holds and the bytes they take of the limit.
    if (const PreviewCache* cache = g_previewCache; cache && cache->video->compact) {
        LoadStringA(instance, IDS_INFORMATION_COMPACT, format, sizeof format);
        // Read once, so the bytes used and the frame count in the box agree even while the loader
        // adds frames.
        const uint32_t held = cache->loadedCount.load();
        FormatCompactInformation(text, sizeof text, format, cache->video->BytesUsed(held), cache->video->compactBytes,
                                 cache->audio->block.size, held);
        MessageBoxA(owner, text, GetFilterTableRecord()->name, MB_ICONINFORMATION);
        return;
    }
    LoadStringA(instance, IDS_INFORMATION, format, sizeof format);
    uint64_t videoBytes = 0, audioSamples = 0;
    uint32_t frames = 0;
    // Without a cache the box shows zeros. This branch shows the run's frame count, not the frames
    // loaded as the compact branch does.
    if (const PreviewCache* cache = g_previewCache) {
        videoBytes = cache->video->block.size;
        audioSamples = cache->audio->block.size;
        frames = cache->frameCount;
    }
    FormatInformation(text, sizeof text, format, videoBytes, audioSamples, frames);
    MessageBoxA(owner, text, GetFilterTableRecord()->name, MB_ICONINFORMATION);
}

void ShowLimitHoldsNoFrame(HWND owner, HINSTANCE instance, int32_t setting, int32_t neededMebibytes) {
    char format[kTextBuffer] = "";
    LoadStringA(instance, IDS_LIMIT_HOLDS_NO_FRAME, format, sizeof format);
    char text[kTextBuffer];
    // The needed size is passed twice, for a format that uses it in two places; every argument is
    // cast to int to match a %d.
    snprintf(text, sizeof text, format, static_cast<int>(setting), static_cast<int>(neededMebibytes),
             static_cast<int>(neededMebibytes));
    MessageBoxA(owner, text, GetFilterTableRecord()->name, MB_ICONWARNING);
}
