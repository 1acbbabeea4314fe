// The keys under which the host stores the plug-in's six integer settings.
#pragma once

namespace setting_keys {
inline constexpr const char* kViewSize = "ViewSize";
inline constexpr const char* kPlayMode = "PlayMode";
inline constexpr const char* kPlaySelect = "PlaySelect";
inline constexpr const char* kPlayLoop = "PlayLoop";
inline constexpr const char* kPreviewQuality = "PreviewQuality";
inline constexpr const char* kUseMemory = "UseMemory";
// In the order they are loaded and saved.
inline constexpr const char* kAll[] = {kViewSize, kPlayMode, kPlaySelect, kPlayLoop, kPreviewQuality, kUseMemory};
}  // namespace setting_keys
