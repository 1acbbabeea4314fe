// What a frame store holds: one block of the page allocator or, when no block
// that large can be had, a section backed by the paging file that is mapped a
// window at a time.
// Contract: a slot's address from SlotAddress stays valid, for the user it was
// given to, until that user's next SlotAddress or EndSlotUse, or until the
// memory is replaced or freed. Each user (the loader thread, the window
// thread) has a window of its own and only ever remaps its own, so no thread
// unmaps what another reads or writes; a window always maps whole slots, so a
// slot never straddles two windows. On the block path the address is simply
// base + index x slot size and lasts as long as the block. Growing and freeing
// run on the window thread while no loader runs; they unmap every window.
#pragma once

#include <cstddef>
#include <cstdint>

// Who reads or writes slots; each has one window onto a section.
enum class SlotUser : uint8_t { Window = 0, Loader = 1 };
inline constexpr size_t kSlotUsers = 2;

// A window maps this much of a section, in whole slots, or one slot where a
// slot is larger: the address space held for pictures stays bounded whatever
// the run's length.
inline constexpr uint64_t kWindowBytes = uint64_t{64} << 20;

struct MappedWindow {
    unsigned char* view = nullptr;
    size_t viewBytes = 0;
    uint64_t viewOffset = 0;  // section offset of the view's first byte
    uint64_t slotBytes = 0;   // the slot size it was mapped for
    uint64_t index = 0;       // which run of kWindowBytes / slotBytes slots
};

struct MemoryBlock {
    void* base = nullptr;     // the block; null on the section path and while empty
    uint64_t size = 0;        // elements of the owning store's type held: block or section
    // The most elements from the first that runs wrote since this memory was
    // taken. Pages never written take no RAM.
    uint64_t touched = 0;
    void* section = nullptr;  // the paging-file section, when no block was granted
    // Where each user's window lies: address space, not contents, so a
    // store that only finds a slot may move it.
    mutable MappedWindow windows[kSlotUsers];
};

// A block of `elements` x `elementBytes`, replacing what was held; false (and
// nothing changed) when the page allocator refuses it or it passes size_t.
bool TakeBlock(MemoryBlock& memory, uint64_t elements, size_t elementBytes);
// A section of `bytes` bytes (elements of one byte), replacing what was held;
// false (and nothing changed) when the system refuses it.
bool TakeSection(MemoryBlock& memory, uint64_t bytes);
// Gives everything back: the block, or every window and the section.
void FreeMemory(MemoryBlock& memory, size_t elementBytes);
// Slot `index` of `slotBytes` bytes: on the section path mapped into the
// user's window; null when the window cannot be mapped or the slot lies past
// the memory held.
unsigned char* SlotAddress(const MemoryBlock& memory, SlotUser user, uint64_t index, uint64_t slotBytes);
// The user is done with its window (the loader at its end): it is unmapped.
void EndSlotUse(const MemoryBlock& memory, SlotUser user);
// Of the bytes runs wrote, those the process still holds in RAM: all of a
// block's; of a section's, only those a window maps now. Written pages of a
// section that no view maps are the system's to keep or to write out: on its
// standby list they count in the free figure already, and a load that counted
// them as held too would ask for them twice.
uint64_t BytesHeldInRam(const MemoryBlock& memory, size_t elementBytes);
