// Backs a view's pages by writing each one's first byte back unchanged, in a
// routine of a few instructions, while a vectored handler stands by to catch
// the fault of that one instruction.
//
// How the fault arrives: the kernel refuses the page of the file behind the
// section (tmpfs full, or ENOSPC on a disk) with SIGBUS, and Wine raises it as
// EXCEPTION_ACCESS_VIOLATION with the address in ExceptionInformation[1]; the
// 64-bit Wine marks it a write, the 32-bit one a read, so the kind is not
// looked at. Windows, should its paging file fail a page, raises
// EXCEPTION_IN_PAGE_ERROR. Both Wines resume at a changed instruction pointer
// when a vectored handler returns EXCEPTION_CONTINUE_EXECUTION.
//
// Why this is safe to resume from: the routine is a leaf that keeps nothing
// on the stack and changes no preserved register, so resuming at its failure
// exit is the same as returning 0 from it. The handler takes a fault only when
// all of these hold, and passes every other exception on untouched: the
// instruction is the routine's write, the thread is the one probing, and the
// address, which is the routine's cursor register, lies in the range it was
// given. A page that was written once keeps its storage until the section is
// closed, so the writes that follow (the host's, the resampler's) cannot fault.
#include "cache/page_backing.h"

#include <windows.h>

#include <atomic>
#include <cstdint>

extern "C" {
// The write that may fault, and where the handler resumes.
extern const char g_touchWrite[] __asm__("tavelin_touch_write");
extern const char g_touchFailed[] __asm__("tavelin_touch_failed");
}

namespace {

// Writes the first byte of each of `pages` (at least 1) pages from `first`,
// `stride` bytes apart, back unchanged: a read-modify-write, which faults as
// a write would, and leaves every byte as it was (the first page may hold the
// end of the slot before, which the window thread may be drawing). 1 when all
// were written, 0 from the failure exit.
__attribute__((naked, noinline)) int TouchPages(unsigned char* /*first*/, size_t /*pages*/, size_t /*stride*/) {
#if defined(__x86_64__)
    // Arguments in rcx, rdx, r8.
    __asm__(
        "tavelin_touch_write:\n\t"
        "orb $0, (%rcx)\n\t"
        "addq %r8, %rcx\n\t"
        "decq %rdx\n\t"
        "jnz tavelin_touch_write\n\t"
        "movl $1, %eax\n\t"
        "ret\n"
        "tavelin_touch_failed:\n\t"
        "xorl %eax, %eax\n\t"
        "ret\n");
#else
    // i686, the product. Arguments on the stack, above the return address;
    // the stride is read from there each turn, so that no preserved register
    // is needed.
    __asm__(
        "movl 4(%esp), %ecx\n\t"
        "movl 8(%esp), %edx\n"
        "tavelin_touch_write:\n\t"
        "orb $0, (%ecx)\n\t"
        "addl 12(%esp), %ecx\n\t"
        "decl %edx\n\t"
        "jnz tavelin_touch_write\n\t"
        "movl $1, %eax\n\t"
        "ret\n"
        "tavelin_touch_failed:\n\t"
        "xorl %eax, %eax\n\t"
        "ret\n");
#endif
}

// The probe under way; written only by the probing thread, before and after.
struct Probe {
    DWORD thread = 0;
    uintptr_t begin = 0;  // first page
    uintptr_t end = 0;    // one past the range's last byte
};
Probe g_probe;

LONG CALLBACK OnProbeFault(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD& record = *info->ExceptionRecord;
    if (record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION && record.ExceptionCode != EXCEPTION_IN_PAGE_ERROR)
        return EXCEPTION_CONTINUE_SEARCH;
    if (record.ExceptionAddress != static_cast<const void*>(g_touchWrite)) return EXCEPTION_CONTINUE_SEARCH;
    if (GetCurrentThreadId() != g_probe.thread) return EXCEPTION_CONTINUE_SEARCH;
    CONTEXT& context = *info->ContextRecord;
#if defined(__x86_64__)
    const uintptr_t cursor = context.Rcx;
#else
    const uintptr_t cursor = context.Ecx;
#endif
    if (cursor < g_probe.begin || cursor >= g_probe.end) return EXCEPTION_CONTINUE_SEARCH;
    if (record.NumberParameters >= 2 && record.ExceptionInformation[1] != cursor) return EXCEPTION_CONTINUE_SEARCH;
#if defined(__x86_64__)
    context.Rip = reinterpret_cast<uintptr_t>(g_touchFailed);
#else
    context.Eip = reinterpret_cast<uintptr_t>(g_touchFailed);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

bool BackPages(void* first, size_t bytes) {
    if (bytes == 0) return true;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const uintptr_t page = system.dwPageSize;
    const uintptr_t start = reinterpret_cast<uintptr_t>(first);
    if (start + bytes < start) return false;
    // From the page that holds the first byte: a view starts on a page, so
    // that page is the view's, though it may hold the end of the slot before.
    const uintptr_t begin = start / page * page;
    const uintptr_t end = start + bytes;
    g_probe = Probe{GetCurrentThreadId(), begin, end};
    // The handler runs on this thread, as a signal handler would.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // First in line: a handler of the host's must not see a fault that is ours.
    void* const handler = AddVectoredExceptionHandler(1, OnProbeFault);
    // Without the handler a fault would end the process: no promise then.
    const bool backed =
        handler && TouchPages(reinterpret_cast<unsigned char*>(begin), (end - begin + page - 1) / page, page) != 0;
    if (handler) RemoveVectoredExceptionHandler(handler);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_probe = Probe{};
    return backed;
}
