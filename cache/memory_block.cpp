/*
 * Gives a frame store its memory and finds its slots. TakeBlock and TakeSection free the old
 * memory only after the new is granted, so a refusal leaves it intact. SlotAddress turns a slot
 * index into an address: directly on a block, and on a section through the caller's own window,
 * remapped only when the slot falls outside it. BytesHeldInRam works out from the touched mark and
 * the windows mapped now how much of the written part stays resident.
 */
#include "cache/memory_block.h"

#include "cache/page_memory.h"

#include <algorithm>

namespace {

// Resetting the whole window, not just its view, also clears its slot size and index, so that
// user's next SlotAddress maps afresh.
void Unmap(MappedWindow& window) {
    if (window.view) UnmapView(window.view, window.viewBytes);
    window = MappedWindow{};
}

}  // namespace

void FreeMemory(MemoryBlock& memory, size_t elementBytes) {
    if (memory.base) FreePages(memory.base, static_cast<size_t>(memory.size * elementBytes));
    for (MappedWindow& window : memory.windows) Unmap(window);
    if (memory.section) CloseSection(memory.section);
    memory.base = nullptr;
    memory.section = nullptr;
    memory.size = 0;
    memory.touched = 0;
}

bool TakeBlock(MemoryBlock& memory, uint64_t elements, size_t elementBytes) {
    // The check below tests this product two ways: dividing back catches a wrapped product, and
    // the size_t round trip catches a size a 32-bit build cannot address.
    const uint64_t bytes = elements * elementBytes;
    // Always fits on 64-bit builds; on 32-bit a block past 4 GiB does not.
    // cppcheck-suppress knownConditionTrueFalse
    if (bytes / elementBytes != elements || static_cast<uint64_t>(static_cast<size_t>(bytes)) != bytes) return false;
    void* region = AllocatePages(static_cast<size_t>(bytes));
    if (!region) return false;
    // The old contents are not kept: every load writes all the slots it uses.
    FreeMemory(memory, elementBytes);
    memory.base = region;
    memory.size = elements;
    return true;
}

bool TakeSection(MemoryBlock& memory, uint64_t bytes) {
    if (bytes == 0) return false;
    void* section = CreateSection(bytes);
    if (!section) return false;
    // Freeing also resets touched to 0, since nothing of the new section has been written yet.
    FreeMemory(memory, 1);
    memory.section = section;
    memory.size = bytes;
    return true;
}

unsigned char* SlotAddress(const MemoryBlock& memory, SlotUser user, uint64_t index, uint64_t slotBytes) {
    if (memory.base) return static_cast<unsigned char*>(memory.base) + index * slotBytes;
    if (!memory.section || slotBytes == 0) return nullptr;
    const uint64_t slots = memory.size / slotBytes;
    if (index >= slots) return nullptr;
    // Example: 3 MiB slots give 21 slots per 64 MiB window, the last 1 MiB unused; a slot over 64
    // MiB gets a window of its own.
    const uint64_t perWindow = slotBytes < kWindowBytes ? kWindowBytes / slotBytes : 1;
    const uint64_t windowIndex = index / perWindow;
    MappedWindow& window = memory.windows[static_cast<size_t>(user)];
    if (!window.view || window.slotBytes != slotBytes || window.index != windowIndex) {
        Unmap(window);
        // Whole slots from the window's first to its last (or the memory's
        // last), the view starting at the alignment the system requires.
        const uint64_t first = windowIndex * perWindow;
        const uint64_t end = (first + perWindow < slots ? first + perWindow : slots) * slotBytes;
        // Rounding down may start the view inside the previous slot's bytes; viewOffset is kept so
        // addresses are measured from where the view really begins.
        const uint64_t viewOffset = first * slotBytes / ViewAlignment() * ViewAlignment();
        const uint64_t viewBytes = end - viewOffset;
        // cppcheck-suppress knownConditionTrueFalse ; only a 32-bit build can have a slot past size_t
        if (static_cast<uint64_t>(static_cast<size_t>(viewBytes)) != viewBytes) return nullptr;
        void* view = MapView(memory.section, viewOffset, static_cast<size_t>(viewBytes));
        if (!view) return nullptr;
        window.view = static_cast<unsigned char*>(view);
        window.viewBytes = static_cast<size_t>(viewBytes);
        window.viewOffset = viewOffset;
        window.slotBytes = slotBytes;
        window.index = windowIndex;
    }
    // With 3 MiB slots, slot 50 lies in window 2 (slots 42 to 62); with the view starting at 126
    // MiB, the slot is 24 MiB into it.
    return window.view + static_cast<size_t>(index * slotBytes - window.viewOffset);
}

void EndSlotUse(const MemoryBlock& memory, SlotUser user) { Unmap(memory.windows[static_cast<size_t>(user)]); }

uint64_t BytesHeldInRam(const MemoryBlock& memory, size_t elementBytes) {
    const uint64_t written = memory.touched * elementBytes;
    if (!memory.section) return written;
    // Each window's bytes within the written part; the two may overlap.
    static_assert(kSlotUsers == 2, "two windows at most");
    uint64_t begin[kSlotUsers] = {}, end[kSlotUsers] = {};
    for (size_t i = 0; i < kSlotUsers; ++i) {
        const MappedWindow& window = memory.windows[i];
        if (!window.view) continue;
        begin[i] = std::min(window.viewOffset, written);
        end[i] = std::min(window.viewOffset + window.viewBytes, written);
    }
    const uint64_t sharedBegin = std::max(begin[0], begin[1]);
    const uint64_t sharedEnd = std::min(end[0], end[1]);
    const uint64_t shared = sharedEnd > sharedBegin ? sharedEnd - sharedBegin : 0;
    // Example: with 100 MiB written and windows over [64, 128) and [96, 160) MiB, the clipped
    // spans [64, 100) and [96, 100) give 36 + 4 - 4 = 36 MiB. An unmapped window stays [0, 0) and
    // adds nothing.
    return (end[0] - begin[0]) + (end[1] - begin[1]) - shared;
}
