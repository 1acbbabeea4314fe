// A project at 29.97 fps (30000/1001) with 44100 Hz sound, whose frames
// carry 1471 or 1472 samples each, as an editor divides them: what the
// device is handed is the run's sound sample for sample, none added at a
// frame's join (a click 15 times a second) and none lost, at the project's
// own rate; whether the project's frame 0 is a short one or a long one and
// wherever the run starts, once through and round the loop's seam. On the test's own device, with every
// habit of real ones.
#include "tests/wine/playback_watch.h"
#include "tests/wine/sound_support.h"
#include "tests/wine/storm_support.h"
#include "tests/wine/wine_test.h"

#include "host/standin_host.h"
#include "plugin/entry.h"
#include "plugin/resource_ids.h"
#include "plugin/settings.h"
#include "plugin/window.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using playback_watch::Watch;
using playback_watch::Watching;
using standin::Project;
using standin::StandinHost;

constexpr int kFrames = 24;

Project UnevenProject(int first, int offset) {
    Project p;
    p.frameCount = first + kFrames;  // the run goes from the cursor to the end
    p.width = 64;
    p.height = 48;
    p.videoRate = 30000;
    p.videoScale = 1001;
    p.audioRate = 44100;
    p.audioOffset = offset;  // which frames are the long ones
    p.cursor = first;  // the run starts there
    return p;
}

// The run's sound as the host serves it: project frames first to
// first + kFrames - 1, every channel interleaved.
std::vector<int16_t> RunSound(const Project& p, int first) {
    std::vector<int16_t> out;
    for (int64_t s = p.FirstSampleOf(first); s < p.FirstSampleOf(first + kFrames); ++s)
        for (int c = 0; c < p.channels; ++c) out.push_back(standin::PlacedSample(s, c));
    return out;
}

// Where `heard` differs from `run` played over and over, one pass after the
// other: empty where it does not. `whole`: it must be exactly one pass.
std::string Mismatch(const std::vector<int16_t>& heard, const std::vector<int16_t>& run, int channels, bool whole) {
    const size_t length = run.size();
    if (whole && heard.size() != length)
        return "heard " + std::to_string(heard.size() / channels) + " sample frames, the run has " +
               std::to_string(length / channels);
    for (size_t i = 0; i < heard.size(); ++i)
        if (heard[i] != run[i % length])
            return "sample frame " + std::to_string(i / channels) + " (pass " + std::to_string(i / length + 1) +
                   ", its sample frame " + std::to_string(i % length / channels) + "), channel " +
                   std::to_string(i % channels) + ": heard " + std::to_string(heard[i]) + ", the run's " +
                   std::to_string(run[i % length]);
    return {};
}

}  // namespace

WINE_TEST(EachFrameIsHeardWithItsOwnSamplesAtTheProjectsRate) {
    struct Case {
        const char* what;
        int first;    // the run's first frame
        int offset;   // Project::audioOffset
        int samples;  // the first frame's samples
    };
    const Case cases[] = {
        {"from frame 0, a short one", 0, 0, 1471},
        {"from frame 0, a long one", 0, 15900, 1472},
        {"from frame 2, a long one after two short ones", 2, 0, 1472},
    };
    for (const Case& c : cases) {
        wine_test::Note note(c.what);
        const Project project = UnevenProject(c.first, c.offset);
        REQUIRE(project.SamplesOf(c.first) == c.samples);
        StandinHost host(project);
        host.Attach(GetFilterTableRecord());
        REQUIRE(host.Start());
        REQUIRE(storm::LoadRun(host));
        REQUIRE(g_previewCache->loadedCount.load() == static_cast<uint32_t>(kFrames));
        const std::vector<int16_t> run = RunSound(project, c.first);
        {
            wine_test::Note once("once through");
            Watch w;
            {
                const Watching watching(w);
                host.SendCommand(CMD_PLAY);  // returns when the playback has ended
                const sound_support::Log log = sound_support::Recorded();
                CHECK_EQ(log.sampleRate, 44100u);
                CHECK_EQ(log.channels, project.channels);
                CHECK_EQ(Mismatch(sound_support::SamplesFrom(0), run, project.channels, true), std::string());
            }
            CHECK(!g_previewPlayer->playing);
            CHECK_EQ(w.turns.size(), size_t{kFrames});  // one a frame, drawn or late
            for (const PlaybackTurn& t : w.turns) CHECK(t.bySound || t.late);
        }
        {
            wine_test::Note loop("round the loop");
            Watch w;
            const Watching watching(w);
            int passes = 0;
            w.act = [&](const PlaybackTurn& turn) {
                if (turn.frame == c.first && turn.drew && ++passes == 3) host.PostCommand(CMD_STOP);
            };
            host.SendCommand(CMD_LOOP);  // only the stop ends it
            host.SendCommand(CMD_PLAY);
            host.SendCommand(CMD_LOOP);
            // Up to the stop's cut, pass after pass with nothing between.
            const size_t cut = sound_support::FirstBlockAfterCut(1);
            const sound_support::Log log = sound_support::Recorded();
            std::vector<int16_t> heard;
            for (size_t i = 0; i < cut; ++i)
                heard.insert(heard.end(), log.blocks[i].samples.begin(), log.blocks[i].samples.end());
            CHECK(heard.size() >= 2 * run.size());
            CHECK_EQ(Mismatch(heard, run, project.channels, false), std::string());
        }
    }
}
