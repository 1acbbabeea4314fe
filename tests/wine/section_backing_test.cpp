// Pictures in a section whose pages the system cannot all back. Wine keeps a
// paging-file section in a sparse file in its server folder and reserves
// nothing for it; tools/wine-small-tmp.sh runs this program where that folder
// is a tmpfs of a few tens of MiB. A run of four times that room ends before
// the first slot that finds no room, the host lives, the frames before are
// right and play, and the release gives the room back. Without the backing of
// each slot before it is written, the write past the room faults in the
// resampler or in the host's own code and ends the process.
#include "tests/wine/section_support.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace section_support;

namespace {

// The tmpfs as a Windows path (Wine's Z: is the Unix root); empty when the
// program does not run in tools/wine-small-tmp.sh.
std::string SmallTmpFolder() {
    const char* unixPath = std::getenv("TAVELIN_SMALL_TMP");
    if (!unixPath || unixPath[0] != '/') return "";
    std::string path = std::string("Z:") + unixPath + "/";
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

uint64_t RoomLeft(const std::string& folder) {
    ULARGE_INTEGER free{};
    return GetDiskFreeSpaceExA(folder.c_str(), &free, nullptr, nullptr) ? free.QuadPart : 0;
}

}  // namespace

WINE_TEST(ARunPastTheRoomForSectionsEndsBeforeTheFirstSlotWithoutRoom) {
    const std::string folder = SmallTmpFolder();
    if (folder.empty())
        std::printf("  this program runs in tools/wine-small-tmp.sh, where Wine's server folder is a small tmpfs\n");
    REQUIRE(!folder.empty());
    const uint64_t room = RoomLeft(folder);
    REQUIRE(room > (uint64_t{4} << 20));
    const int limitMiB = static_cast<int>((4 * room) >> 20);
    struct Row {
        const char* what;
        int width, height, quality;
        bool straight;  // the host writes into the slot itself
    } rows[] = {
        {"resampled into the slot: 640 x 480 at quality 100", 640, 480, 100, false},
        {"written by the host straight into the slot: 320 x 240 at quality 99", 320, 240, 99, true},
    };
    for (const Row& row : rows) {
        wine_test::Note note(row.what);
        Project project;
        project.frameCount = 3000;
        project.width = row.width;
        project.height = row.height;
        project.videoRate = 60;
        StandinHost host(project);
        host.Attach(GetFilterTableRecord());
        host.SetSetting(setting_keys::kUseMemory, limitMiB);
        host.SetSetting(setting_keys::kPreviewQuality, row.quality);
        const BlocksRefusedAbove refused(16u << 20);
        REQUIRE(host.Start());
        const uint64_t before = RoomLeft(folder);
        REQUIRE(Load(host));
        const PreviewCache& cache = *g_previewCache;
        const VideoMemory& video = *cache.video;
        REQUIRE(video.block.section != nullptr);
        CHECK_EQ(video.width == row.width && video.height == row.height, row.straight);
        const uint32_t loaded = cache.loadedCount.load();
        const uint64_t after = RoomLeft(folder);
        std::printf("  %s: %u of %u frames of %d bytes; room %llu KiB before the load, %llu KiB after\n", row.what,
                    loaded, cache.frameCount, video.frameSize, static_cast<unsigned long long>(before >> 10),
                    static_cast<unsigned long long>(after >> 10));
        CHECK(loaded > 0);
        CHECK(loaded < cache.frameCount);
        // It ended for want of room, not for another reason.
        CHECK(after < static_cast<uint64_t>(video.frameSize));
        CHECK(cache.playable);
        CHECK_EQ(storm::RunMismatch(cache, host.GetProject()), std::string());
        CHECK_EQ(PlayOnce(host), static_cast<int>(loaded));
        // The last frame on screen, from the window thread's own view.
        host.SendCommand(CMD_VIEW_100);
        host.Pump();
        StepTo(host, loaded - 1);
        CHECK_EQ(ShownMismatch(host, loaded - 1), std::string());
        // The section, and with it the room, is given back.
        host.SendCommand(CMD_RELEASE);
        CHECK(video.block.section == nullptr);
        CHECK(RoomLeft(folder) >= after + uint64_t{loaded} * static_cast<uint64_t>(video.frameSize));
        host.SendExit();
    }
}
