// The user settings: one process-wide block, loaded at init and saved at
// project close and at exit. Their defaults are defined here only; their keys
// are the host's (host_api/setting_keys.h).
#pragma once

#include "host_api/filter_table.h"
#include "playback/preview_settings.h"

#include <cstddef>
#include <cstdint>

namespace setting_defaults {
inline constexpr int kViewSize = 7;
inline constexpr int kPlayMode = 0;
inline constexpr int kPlaySelect = 0;
inline constexpr int kPlayLoop = 0;
inline constexpr int kPreviewQuality = 100;
inline constexpr int kUseMemory = 4;
inline constexpr int kPlayBounce = 0;
// Off until playback decodes ahead of the frames it shows.
inline constexpr int kCompactFrames = 0;
}  // namespace setting_defaults

extern PreviewSettings g_settings;

void LoadSettings(FilterTable* table);
void SaveSettings(FilterTable* table);

// The settings dialog's number: leading blanks skipped, an optional sign, then
// digits up to the first other character; no digits give 0; values beyond the
// 32-bit range give the nearest limit.
int32_t ParseSettingNumber(const char* text);

// The information box's text from its format (video MiB, audio MiB, frames).
// videoBytes counts bytes, audioSamples 16-bit samples. Never writes more than
// `capacity` bytes.
void FormatInformation(char* out, size_t capacity, const char* format, uint64_t videoBytes, uint64_t audioSamples,
                       uint32_t frames);
// The same for a compact run's format (video MiB used, video MiB it may
// fill, audio MiB, frames held).
void FormatCompactInformation(char* out, size_t capacity, const char* format, uint64_t videoBytesUsed,
                              uint64_t videoBytesLimit, uint64_t audioSamples, uint32_t frames);
