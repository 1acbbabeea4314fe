// The address space a process holds in mapped views (sections, and the files
// the system maps for itself), walked with VirtualQuery: what the Wine test
// and the benchmark of pictures past one block measure.
#pragma once

#include <windows.h>

#include <cstdint>

inline uint64_t MappedBytes() {
    uint64_t total = 0;
    MEMORY_BASIC_INFORMATION info;
    for (uintptr_t at = 0; VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof info) == sizeof info;) {
        if (info.State != MEM_FREE && info.Type == MEM_MAPPED) total += info.RegionSize;
        const uintptr_t next = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return total;
}
