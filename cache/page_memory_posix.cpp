// The native back-end for the unit tests: anonymous mappings, zero-filled like
// the Windows page allocator's.
#include "cache/page_backing.h"
#include "cache/page_memory.h"
#include "cache/page_memory_posix.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

// Tests write the refusal fields and read the counters directly. Every function below consumes or
// counts through this one object.
PageMemoryControl g_pageMemory;

void RestorePageMemoryDefaults() {
    // A fresh control holds every default. Each field is loaded and stored one at a time because
    // std::atomic cannot be copied as a whole. The counters and the view peaks are left as they
    // were.
    const PageMemoryControl fresh;
    g_pageMemory.refusePages = fresh.refusePages.load();
    g_pageMemory.refuseScratch = fresh.refuseScratch.load();
    g_pageMemory.refusePagesAbove = fresh.refusePagesAbove.load();
    g_pageMemory.refuseSectionsAbove = fresh.refuseSectionsAbove.load();
    g_pageMemory.refuseViews = fresh.refuseViews.load();
    g_pageMemory.refuseBacking = fresh.refuseBacking.load();
    g_pageMemory.physicalTotal = fresh.physicalTotal.load();
    g_pageMemory.physicalAvailable = fresh.physicalAvailable.load();
}

namespace {

// Consumes one refusal while any are left. The exchange succeeds only from a positive count, and a
// failed one reloads `left`. With refusals at 2, the calls return true, true, then false. Two
// racing threads never take the same refusal.
bool Refused(std::atomic<int>& refusals) {
    int left = refusals.load();
    while (left > 0)
        if (refusals.compare_exchange_weak(left, left - 1)) return true;
    return false;
}

}  // namespace

void* AllocatePages(size_t bytes) {
    // A counted refusal is used up before the size check. An oversized call made while refusals
    // remain therefore consumes one.
    if (Refused(g_pageMemory.refusePages) || bytes > g_pageMemory.refusePagesAbove) return nullptr;
    // mmap rejects a zero length, so an empty block gets one byte's mapping. FreePages maps zero
    // to 1 the same way, so munmap gets a matching length.
    if (bytes == 0) bytes = 1;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    ++g_pageMemory.pageAllocations;
    return p;
}

void FreePages(void* base, size_t bytes) {
    if (base) munmap(base, bytes == 0 ? 1 : bytes);
}

namespace {

// A section stands in as a memory file, sparse like the paging file's pages
// that were never touched; views are real mappings of it, so a stale pointer
// into an unmapped window faults.
struct PosixSection {
    int fd;
    uint64_t bytes;
};

}  // namespace

void* CreateSection(uint64_t bytes) {
    // ftruncate grows the memory file as a hole, so no page costs memory until it is first
    // written.
    if (bytes > g_pageMemory.refuseSectionsAbove) return nullptr;
    const int fd = memfd_create("tavelin-section", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        close(fd);
        return nullptr;
    }
    ++g_pageMemory.sectionsCreated;
    // The caller's section handle is this heap record. CloseSection closes its descriptor and
    // deletes it.
    return new PosixSection{fd, bytes};
}

void CloseSection(void* section) {
    auto* s = static_cast<PosixSection*>(section);
    close(s->fd);
    delete s;
}

void* MapView(void* section, uint64_t offset, size_t bytes) {
    const auto* s = static_cast<const PosixSection*>(section);
    if (Refused(g_pageMemory.refuseViews)) return nullptr;
    // Example with a 1 MiB section: offset 983040 (15 × 64 KiB) with 65536 bytes ends exactly at 1
    // MiB and is mapped. With 65537 bytes it is refused.
    if (bytes == 0 || offset % ViewAlignment() != 0 || offset + bytes > s->bytes) return nullptr;
    // MAP_SHARED makes writes land in the memory file, so every view of the same range sees them.
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, s->fd, static_cast<off_t>(offset));
    if (p == MAP_FAILED) return nullptr;
    ++g_pageMemory.viewsMapped;
    // viewBytes is the bytes mapped now. The loop raises mostViewBytes to the peak. A failed
    // exchange reloads `most` and stops once another thread has recorded a peak at least as large.
    const uint64_t now = g_pageMemory.viewBytes += bytes;
    uint64_t most = g_pageMemory.mostViewBytes.load();
    while (now > most && !g_pageMemory.mostViewBytes.compare_exchange_weak(most, now)) {
    }
    return p;
}

void UnmapView(void* view, size_t bytes) {
    munmap(view, bytes);
    g_pageMemory.viewBytes -= bytes;
}

// A memory file always has room: only a refusal on demand fails.
bool BackPages(void*, size_t) {
    // Every ask is counted, refused or not.
    ++g_pageMemory.backings;
    return !Refused(g_pageMemory.refuseBacking);
}

// As Windows' allocation granularity.
uint32_t ViewAlignment() { return 64 * 1024; }

PhysicalMemory QueryPhysicalMemory() {
    PhysicalMemory memory;
    // These are the control's figures, 1 TiB by default, so run sizing in tests is not capped by
    // the test machine's RAM.
    memory.total = g_pageMemory.physicalTotal;
    memory.available = g_pageMemory.physicalAvailable;
    return memory;
}

void* AllocateScratch(size_t bytes) {
    if (Refused(g_pageMemory.refuseScratch)) return nullptr;
    void* p = std::malloc(bytes);
    // Only successful allocations are counted.
    if (p) ++g_pageMemory.scratchAllocations;
    return p;
}

void FreeScratch(void* buffer, size_t) { std::free(buffer); }
