// The window hook: the host hands it every message of the plug-in window. It
// owns the two records, the cache and the player, from init to exit.
#pragma once

#include "cache/preview_cache.h"
#include "host_api/filter_table.h"
#include "playback/player.h"

#include <cstdint>

int TAVELIN_CDECL FilterWindowProc(void* window, unsigned message, uintptr_t wParam, intptr_t lParam, EditHandle edit,
                                   FilterTable* table);

// Null before init and after exit.
extern PreviewCache* g_previewCache;
extern PreviewPlayer* g_previewPlayer;

// The quality in percent that a quality command sets; 0 for any other id.
int QualityForCommand(unsigned id);
