// The product's page allocator: the system's own, one region per block, and
// views of a section wherever the system places them.
#include "cache/os_objects.h"
#include "cache/page_memory.h"
#include "cache/section_memory_win32.h"

#include <windows.h>

#include <cstdlib>

void* AllocatePages(size_t bytes) {
    void* block = VirtualAlloc(nullptr, bytes, MEM_COMMIT, PAGE_READWRITE);
    if (block) CountOpened(OsObject::Block);
    return block;
}

void FreePages(void* base, size_t) {
    if (base && VirtualFree(base, 0, MEM_RELEASE)) CountClosed(OsObject::Block);
}

void* CreateSection(uint64_t bytes) { return CreatePagingFileSection(bytes); }

void* MapView(void* section, uint64_t offset, size_t bytes) {
    void* view =
        MapViewOfFile(section, FILE_MAP_WRITE, static_cast<DWORD>(offset >> 32), static_cast<DWORD>(offset), bytes);
    if (view) CountOpened(OsObject::View);
    return view;
}

void UnmapView(void* view, size_t) {
    if (UnmapViewOfFile(view)) CountClosed(OsObject::View);
}

void* AllocateScratch(size_t bytes) { return std::malloc(bytes); }

void FreeScratch(void* buffer, size_t) { std::free(buffer); }
