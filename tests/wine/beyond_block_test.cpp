// Pictures beyond one block, in the stand-in host: when the page allocator
// refuses the limit in one block, the plug-in holds it in a section of the
// paging file mapped a window at a time. The test build's allocator is told
// to refuse blocks above a size (in a 32-bit process the system refuses for
// real); every view it maps ends at an inaccessible page, as every block does.
#include "tests/wine/section_support.h"

#include <windows.h>

#include <cstdio>
#include <string>

using namespace section_support;

// A limit changed in the dialog with no project open applies from the next load.
WINE_TEST(ALimitChangedWithoutAProjectAppliesAtTheNextLoad) {
    Project project;
    project.frameCount = 40;
    project.width = 80;
    project.height = 60;
    StandinHost host(project);
    host.Attach(GetFilterTableRecord());
    REQUIRE(host.Start());
    host.CloseProject();
    host.OnDialog([](standin::Dialog& d) {
        d.SetItemText(IDC_MEMORY_EDIT, "8");
        d.Press(IDOK);
    });
    host.SendCommand(CMD_SETTINGS);
    host.OpenProject(project);
    REQUIRE(Load(host));
    CHECK_EQ(g_previewCache->memoryLimit, uint64_t{8} << 20);
    CHECK_EQ(g_previewCache->video->block.size, uint64_t{8} << 20);
}

// Past one block on any build: 160 MB when no block above 16 MiB is granted.
WINE_TEST(PastOneBlockTheRunLoadsPlaysStepsAndRepaintsThroughWindows) {
    StandinHost host(Frames640(400, 120));
    host.Attach(GetFilterTableRecord());
    host.SetSetting(setting_keys::kUseMemory, 160);
    const BlocksRefusedAbove refused(16u << 20);
    REQUIRE(host.Start());
    const uint64_t mappedBefore = MappedBytes();
    REQUIRE(Load(host));
    const uint32_t run = (160u << 20) / kSlot;  // 179
    const PreviewCache& cache = *g_previewCache;
    CHECK(cache.video->block.section != nullptr);
    CHECK(cache.video->block.base == nullptr);
    CHECK_EQ(cache.frameCount, run);
    CHECK_EQ(cache.loadedCount.load(), run);
    CHECK(cache.playable);
    CHECK_EQ(ShowInformationBox(host), InformationText(160u << 20, cache.audio->block.size, run));
    CHECK_EQ(storm::RunMismatch(cache, host.GetProject()), std::string());
    CHECK_EQ(PlayOnce(host), static_cast<int>(run));
    CHECK_EQ(g_previewPlayer->currentFrame, 0);
    CheckStepsAndGuards(host, run);
    const uint64_t held = MappedBytes() - mappedBefore;
    std::printf("  address space held in views after the load, a pass and the steps: %llu bytes\n",
                static_cast<unsigned long long>(held));
    CHECK(held <= kWindowBound);
    // Release gives the section and its windows back.
    host.SendCommand(CMD_RELEASE);
    CHECK(cache.video->block.section == nullptr);
    CHECK(MappedBytes() <= mappedBefore);
    host.SendExit();
}
