// What the native page allocator lets a test or a benchmark see and steer:
// how often each kind of memory was obtained, and refusals on demand.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct PageMemoryControl {
    std::atomic<int> pageAllocations{0};     // AllocatePages calls that succeeded
    std::atomic<int> scratchAllocations{0};  // AllocateScratch calls that succeeded
    std::atomic<int> refusePages{0};         // the next N AllocatePages calls return null
    std::atomic<int> refuseScratch{0};       // the next N AllocateScratch calls return null
    // AllocatePages refuses every region larger than this, as a process whose
    // address space has no larger free block.
    std::atomic<size_t> refusePagesAbove{SIZE_MAX};
    // Sections: how many were created, and refusals above a size, as a
    // system at its commit limit.
    std::atomic<int> sectionsCreated{0};
    std::atomic<uint64_t> refuseSectionsAbove{UINT64_MAX};
    // Views: mapped now and at most, in bytes; and how often one was mapped.
    std::atomic<uint64_t> viewBytes{0};
    std::atomic<uint64_t> mostViewBytes{0};
    std::atomic<int> viewsMapped{0};
    std::atomic<int> refuseViews{0};  // the next N MapView calls return null, as a full address space
    // Pages backed before writing (BackPages): how often asked, and refusals,
    // as a file system with no room left for the section's file.
    std::atomic<int> backings{0};
    std::atomic<int> refuseBacking{0};  // the next N BackPages calls return false
    // The machine's RAM as QueryPhysicalMemory reports it: by default more
    // than any test asks for.
    std::atomic<uint64_t> physicalTotal{uint64_t{1} << 40};
    std::atomic<uint64_t> physicalAvailable{uint64_t{1} << 40};
};

extern PageMemoryControl g_pageMemory;

// Every refusal and the machine's RAM back as a fresh control has them, so a
// test's steering ends where it says, and never reaches the next test; the
// counts stay.
void RestorePageMemoryDefaults();
