// The run that a 32-bit host's address space could never hold, in the 32-bit
// run: 2500 MB of pictures at 640 x 480, more than the process has address
// space, held in a section of the paging file mapped a window at a time. A
// program of its own, as its load takes minutes under emulation.
#include "tests/wine/section_support.h"

#include <windows.h>

#include <cstdio>
#include <string>

using namespace section_support;

// Only a 32-bit process shows it for real; beyond_block_test takes the twin
// down the same path with its blocks refused.
WINE_TEST(TwoAndAHalfGigabytesOfPicturesInA32BitProcess) {
    if (sizeof(void*) != 4) {
        std::printf("  (a 64-bit process grants the block: this case is for the 32-bit run)\n");
        return;
    }
    StandinHost host(Frames640(3000, 600));
    host.Attach(GetFilterTableRecord());
    host.SetSetting(setting_keys::kUseMemory, 2500);
    REQUIRE(host.Start());
    const uint64_t mappedBefore = MappedBytes();
    const DWORD start = GetTickCount();
    REQUIRE(Load(host));
    const DWORD loadMs = GetTickCount() - start;
    const PreviewCache& cache = *g_previewCache;
    const uint32_t run = 2803;
    CHECK_EQ(cache.video->block.size, uint64_t{2500} << 20);
    CHECK(cache.video->block.section != nullptr);
    CHECK_EQ(cache.frameCount, run);
    CHECK_EQ(cache.loadedCount.load(), run);
    MEMORYSTATUSEX memory = {};
    memory.dwLength = sizeof memory;
    GlobalMemoryStatusEx(&memory);
    CHECK(cache.video->block.size > memory.ullTotalVirtual);
    CHECK_EQ(ShowInformationBox(host), InformationText(uint64_t{2500} << 20, cache.audio->block.size, run));
    std::printf("  2803 frames loaded in %lu ms (%.1f frames/s); address space %llu MiB, RAM %llu MiB free of %llu\n",
                static_cast<unsigned long>(loadMs), loadMs ? run * 1000.0 / loadMs : 0.0,
                static_cast<unsigned long long>(memory.ullTotalVirtual >> 20),
                static_cast<unsigned long long>(memory.ullAvailPhys >> 20),
                static_cast<unsigned long long>(memory.ullTotalPhys >> 20));
    CHECK_EQ(PlayOnce(host), static_cast<int>(run));
    CheckStepsAndGuards(host, run);
    const uint64_t held = MappedBytes() - mappedBefore;
    std::printf("  address space held in views: %llu bytes\n", static_cast<unsigned long long>(held));
    CHECK(held <= kWindowBound);
    host.SendExit();
}
