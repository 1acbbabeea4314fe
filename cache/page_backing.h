// Storage for the pages of a section's view before anything writes there.
// A page of a paging-file section gets its storage when it is first written.
// Windows charges the whole section against the commit limit when it is
// created, so that write cannot fail there. Wine charges nothing: it keeps
// the section in a sparse file in its server folder (under /tmp, or $TMPDIR
// in Debian's build), and a first write past the free space of that file
// system faults. A fault in the host's code (it writes pictures straight into
// a slot) cannot be recovered from, so the loader has each slot's pages backed
// first, where a fault can be caught.
#pragma once

#include <cstddef>

// True when every page that [first, first + bytes) touches has its storage,
// so that writing there cannot fault for the lack of it; false when the
// system has none for one of them (the pages before it keep theirs). Only for
// mapped views, and for one thread at a time; the bytes keep their values.
bool BackPages(void* first, size_t bytes);
