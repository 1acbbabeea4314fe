// What the test build's page allocator lets a Wine test steer: the largest
// block it grants, as in a 32-bit process whose address space has no larger
// free region, and the largest section, as a system at its commit limit. The
// product's allocator has no such knob.
#pragma once

#include <cstddef>
#include <cstdint>

void RefuseBlocksAbove(size_t bytes);      // SIZE_MAX: grant whatever the system gives
void RefuseSectionsAbove(uint64_t bytes);  // UINT64_MAX: likewise
