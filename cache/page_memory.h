// The operating system's memory for frames: blocks of the page allocator,
// sections backed by the paging file with windows mapped onto them, the
// loader's scratch buffer, and how much physical memory the machine has.
// Contract: AllocatePages returns zero-filled, committed, read-write memory of
// at least `bytes` bytes, or null; FreePages gives the whole region back in one
// call (`bytes` is the count passed to AllocatePages). CreateSection returns a
// committed, zero-filled section of `bytes` bytes backed by the paging file, or
// null when the system's commit limit refuses it; it takes no address space.
// MapView maps `bytes` bytes of it from `offset` (a multiple of
// ViewAlignment()) read-write and returns the view or null; UnmapView takes the
// same view and count back. A section outlives its views only until
// CloseSection, which is called once every view is unmapped. The test build
// links a variant that puts an inaccessible page right behind every block and
// every view, so that an overrun faults instead of passing silently.
#pragma once

#include <cstddef>
#include <cstdint>

void* AllocatePages(size_t bytes);
void FreePages(void* base, size_t bytes);

void* CreateSection(uint64_t bytes);
void CloseSection(void* section);
void* MapView(void* section, uint64_t offset, size_t bytes);
void UnmapView(void* view, size_t bytes);
uint32_t ViewAlignment();

// The machine's physical memory in bytes: all of it, and what is free now.
struct PhysicalMemory {
    uint64_t total = 0;
    uint64_t available = 0;
};
PhysicalMemory QueryPhysicalMemory();

// The loader's temporary picture: a heap buffer in the product.
void* AllocateScratch(size_t bytes);
void FreeScratch(void* buffer, size_t bytes);
