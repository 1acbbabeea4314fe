// The test build's page allocator: every region ends exactly at an inaccessible
// page, so a write or read one element past a block or the scratch picture
// faults at once instead of passing silently; every view of a section ends at
// one too.
#include "cache/os_objects.h"
#include "cache/page_memory.h"
#include "cache/page_memory_guarded.h"
#include "cache/section_memory_win32.h"

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace {

std::atomic<size_t> g_largestBlock{SIZE_MAX};
std::atomic<uint64_t> g_largestSection{UINT64_MAX};

size_t PageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

size_t Rounded(size_t bytes) {
    const size_t page = PageSize();
    return (bytes + page - 1) / page * page;
}

void* AllocateGuarded(size_t bytes) {
    const size_t usable = Rounded(bytes);
    if (usable < bytes || usable + PageSize() < usable) return nullptr;
    auto* region = static_cast<unsigned char*>(VirtualAlloc(nullptr, usable + PageSize(), MEM_RESERVE, PAGE_NOACCESS));
    if (!region) return nullptr;
    if (usable && !VirtualAlloc(region, usable, MEM_COMMIT, PAGE_READWRITE)) {
        VirtualFree(region, 0, MEM_RELEASE);
        return nullptr;
    }
    // Right-aligned against the guard page. Sound blocks keep the 2-byte
    // alignment of their samples, their byte lengths being even; picture
    // blocks, of bytes, may start anywhere (a halved limit is rarely whole
    // pages), where the product's start on a page.
    return region + (usable - bytes);
}

bool FreeGuarded(void* base, size_t bytes) {
    if (!base) return false;
    auto* region = static_cast<unsigned char*>(base) - (Rounded(bytes) - bytes);
    return VirtualFree(region, 0, MEM_RELEASE) != 0;
}

// A view can only be placed at the allocation granularity, and a reservation
// too: the view goes at the start of a free range, the guard is reserved at
// the first boundary behind it, and the pages between (the rest of the view's
// last granule, which nothing else can be given) fault as well.
size_t GuardOffset(size_t bytes) {
    const size_t granule = ViewAlignment();
    return (Rounded(bytes) + granule - 1) / granule * granule;
}

void* MapGuardedView(void* section, uint64_t offset, size_t bytes) {
    const size_t guardAt = GuardOffset(bytes);
    if (guardAt < bytes) return nullptr;
    // Another thread may take the free range between the probe and the
    // mapping; a few tries settle it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        void* probe = VirtualAlloc(nullptr, guardAt + ViewAlignment(), MEM_RESERVE, PAGE_NOACCESS);
        if (!probe) return nullptr;
        VirtualFree(probe, 0, MEM_RELEASE);
        void* view = MapViewOfFileEx(section, FILE_MAP_WRITE, static_cast<DWORD>(offset >> 32),
                                     static_cast<DWORD>(offset), bytes, probe);
        if (!view) continue;
        if (VirtualAlloc(static_cast<unsigned char*>(view) + guardAt, ViewAlignment(), MEM_RESERVE, PAGE_NOACCESS)) {
            CountOpened(OsObject::View);
            return view;
        }
        UnmapViewOfFile(view);
    }
    return nullptr;
}

}  // namespace

void RefuseBlocksAbove(size_t bytes) { g_largestBlock = bytes; }
void RefuseSectionsAbove(uint64_t bytes) { g_largestSection = bytes; }

void* CreateSection(uint64_t bytes) { return bytes > g_largestSection ? nullptr : CreatePagingFileSection(bytes); }

void* MapView(void* section, uint64_t offset, size_t bytes) { return MapGuardedView(section, offset, bytes); }

void UnmapView(void* view, size_t bytes) {
    if (UnmapViewOfFile(view)) CountClosed(OsObject::View);
    VirtualFree(static_cast<unsigned char*>(view) + GuardOffset(bytes), 0, MEM_RELEASE);
}

void* AllocatePages(size_t bytes) {
    void* block = bytes > g_largestBlock ? nullptr : AllocateGuarded(bytes);
    if (block) CountOpened(OsObject::Block);
    return block;
}
void FreePages(void* base, size_t bytes) {
    if (FreeGuarded(base, bytes)) CountClosed(OsObject::Block);
}
void* AllocateScratch(size_t bytes) { return AllocateGuarded(bytes); }
void FreeScratch(void* buffer, size_t bytes) { FreeGuarded(buffer, bytes); }
