// The keys under which the host stores the plug-in's integer settings.
#pragma once

namespace setting_keys {
inline constexpr const char* kViewSize = "ViewSize";
inline constexpr const char* kPlayMode = "PlayMode";
inline constexpr const char* kPlaySelect = "PlaySelect";
inline constexpr const char* kPlayLoop = "PlayLoop";
inline constexpr const char* kPreviewQuality = "PreviewQuality";
inline constexpr const char* kUseMemory = "UseMemory";
// Repeat back and forth, with PlayLoop set. A key of its own, so that a
// PlayLoop stored before it existed keeps its meaning: 0 none, 1 repeat.
inline constexpr const char* kPlayBounce = "PlayBounce";
// Loads keep the pictures compressed: 1 on, 0 off.
inline constexpr const char* kCompactFrames = "CompactFrames";
// In the order they are loaded and saved.
inline constexpr const char* kAll[] = {kViewSize,       kPlayMode,  kPlaySelect, kPlayLoop,
                                       kPreviewQuality, kUseMemory, kPlayBounce, kCompactFrames};
}  // namespace setting_keys
