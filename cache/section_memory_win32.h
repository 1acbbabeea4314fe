// The paging-file section that both Windows page allocators create.
// Contract: a committed, zero-filled section of `bytes` bytes, or null when
// the system refuses it; closed with CloseSection (cache/page_memory.h).
#pragma once

#include <cstdint>

void* CreatePagingFileSection(uint64_t bytes);
