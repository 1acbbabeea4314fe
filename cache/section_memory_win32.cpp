// Sections of the paging file and the machine's RAM, shared by the product's
// and the test build's page allocators (which differ in how they map views).
// Windows charges such a section against the commit limit and keeps it
// resident like VirtualAlloc memory. Wine backs it with a deleted file in its
// server folder and charges no commit: a first write there costs a page of
// that file (on disk on most machines, in memory where the folder is tmpfs).
#include "cache/os_objects.h"
#include "cache/page_memory.h"
#include "cache/section_memory_win32.h"

#include <windows.h>

void* CreatePagingFileSection(uint64_t bytes) {
    HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT,
                                        static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes), nullptr);
    if (section) CountOpened(OsObject::Section);
    return section;
}

void CloseSection(void* section) {
    if (CloseHandle(section)) CountClosed(OsObject::Section);
}

uint32_t ViewAlignment() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwAllocationGranularity;
}

PhysicalMemory QueryPhysicalMemory() {
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof status;
    PhysicalMemory memory;
    // Without the figures there is no cap to apply.
    if (!GlobalMemoryStatusEx(&status)) {
        memory.available = UINT64_MAX;
        return memory;
    }
    memory.total = status.ullTotalPhys;
    memory.available = status.ullAvailPhys;
    return memory;
}
