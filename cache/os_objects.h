// What the plug-in's platform layer holds open of the system's objects: the
// playback wait's timer, the loader's thread, picture sections and the views
// mapped from them, GDI objects (brushes and pens), device contexts, the
// stores' blocks from the page allocator, and the sound device.
// Contract: each Windows back-end calls CountOpened where the system call that
// opens such an object succeeded, and CountClosed where the call that closes
// it succeeded, so an object never closed stays counted. The counts are
// process-wide, never reset, and safe to update from any thread. Tests read
// them (Wine's process handle count reads 0 whatever is open); the product
// carries them at the cost of an atomic increment per object. The POSIX
// back-ends of the native tests count nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

enum class OsObject : uint8_t { Timer, Thread, Section, View, GdiObject, DeviceContext, Block, SoundDevice };
inline constexpr size_t kOsObjectKinds = 8;

namespace os_objects {
inline std::atomic<uint32_t> g_opened[kOsObjectKinds] = {};
inline std::atomic<uint32_t> g_closed[kOsObjectKinds] = {};
}  // namespace os_objects

inline void CountOpened(OsObject kind) { os_objects::g_opened[static_cast<size_t>(kind)].fetch_add(1); }
inline void CountClosed(OsObject kind) { os_objects::g_closed[static_cast<size_t>(kind)].fetch_add(1); }

// Since the process began.
inline uint32_t OpenedCount(OsObject kind) { return os_objects::g_opened[static_cast<size_t>(kind)].load(); }
inline uint32_t ClosedCount(OsObject kind) { return os_objects::g_closed[static_cast<size_t>(kind)].load(); }
// Open now: opened and not (yet) closed, as at one instant even while
// another thread opens and closes (the loader's view): the openings are read
// between two equal readings of the closings.
inline int64_t OpenCount(OsObject kind) {
    for (;;) {
        const uint32_t closed = ClosedCount(kind);
        const uint32_t opened = OpenedCount(kind);
        if (ClosedCount(kind) == closed) return static_cast<int64_t>(opened) - static_cast<int64_t>(closed);
    }
}
