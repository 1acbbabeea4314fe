/*
 * Serves a synthetic project to a plug-in through a host service table of free functions. Each
 * function finds its FakeHost from the EditHandle, which is the host pointer itself, or from the
 * FilterTable, which sits at the start of a FakeRecord holding a back pointer. Every service
 * except the two settings ones goes through Serve, so the test's inService hook runs before the
 * answer is read. Pixels come from the shared coded pattern, and samples come either from a tone
 * at the project's own rate or from the coded value. Counters and the saved-key log let a test see
 * what was asked for.
 */
#include "tests/native/support/fake_host.h"

#include <cmath>
#include <cstring>

namespace {

// The handle is the FakeHost pointer that edit() hands out.
FakeHost& H(EditHandle edit) { return *static_cast<FakeHost*>(edit); }
// The record is the first member of its FakeRecord.
FakeHost& H(FilterTable* table) { return *reinterpret_cast<FakeRecord*>(table)->host; }
// The host of a service's handle, after what a test does inside its services.
FakeHost& Serve(EditHandle edit, const char* service) {
    FakeHost& host = H(edit);
    // The hook runs before the caller reads the project, so a test may change the project inside
    // it and the service answers with the change.
    if (host.inService) host.inService(service);
    return host;
}
FakeProject& P(EditHandle edit) { return H(edit).project; }

int IsEditing(EditHandle edit) { return Serve(edit, "IsEditing").project.editing.load(); }
int GetCurrentFrame(EditHandle edit) { return Serve(edit, "GetCurrentFrame").project.cursor; }
int GetFrameCount(EditHandle edit) {
    const FakeProject& project = Serve(edit, "GetFrameCount").project;
    // A project that is not being edited reports no frames.
    return project.editing.load() ? project.frameCount : 0;
}

int GetSourceInfo(EditHandle edit, SourceInfo* info) {
    Serve(edit, "GetSourceInfo");
    ++H(edit).sourceInfoCalls;
    // Zeroing first leaves every field not set below at 0.
    std::memset(info, 0, sizeof *info);
    info->videoRate = P(edit).videoRate;
    info->videoScale = P(edit).videoScale;
    info->audioChannels = P(edit).channels;
    return 1;
}

int GetFilteredPixels(EditHandle edit, int frame, void* pixels, int* width, int* height) {
    const auto [w, h] = Serve(edit, "GetFilteredPixels").SizeOf(frame);
    // A null buffer asks only for the size, so neither the fetch hook nor the write counter is
    // touched.
    if (!pixels) {
        if (width) *width = w;
        if (height) *height = h;
        return 1;
    }
    if (P(edit).onFetchPixels) P(edit).onFetchPixels(frame);
    auto* out = static_cast<unsigned char*>(pixels);
    // Writes w*h*3 bytes in blue, green, red order with no row padding; the default 64x48 project
    // fills 9216 bytes.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            *out++ = PixelBlue(frame, x, y);
            *out++ = PixelGreen(frame, x, y);
            *out++ = PixelRed(frame, x, y);
        }
    ++H(edit).pixelWrites;
    return 1;
}

int GetFilteredAudio(EditHandle edit, int frame, short* samples) {
    // The count is returned even for a null buffer, so a null buffer asks only how many samples
    // there are.
    const int n = Serve(edit, "GetFilteredAudio").SamplesOf(frame);
    if (samples) {
        // Starting from the frame's first project sample keeps the tone's phase running on across
        // frames without a jump.
        const int64_t first = H(edit).FirstSampleOf(frame);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < P(edit).channels; ++c)
                *samples++ = P(edit).sampleRate > 0 ? H(edit).ToneAt(first + i, c) : SampleValue(frame, c);
        ++H(edit).audioWrites;
    }
    return n;
}

int GetSelection(EditHandle edit, int* start, int* end) {
    // With no selection the out pointers are left untouched.
    if (!Serve(edit, "GetSelection").project.hasSelection) return 0;
    *start = P(edit).selectionStart;
    *end = P(edit).selectionEnd;
    return 1;
}

int LoadSettingInt(FilterTable* table, const char* key, int defaultValue) {
    const auto& settings = H(table).settings;
    auto it = settings.find(key);
    return it == settings.end() ? defaultValue : it->second;
}

int SaveSettingInt(FilterTable* table, const char* key, int value) {
    H(table).settings[key] = value;
    // Every save is logged in order, so a key saved twice appears twice.
    H(table).saved.push_back(key);
    return 1;
}

}  // namespace

// record_ is declared before table, so it is built first and table can bind to the FilterTable
// inside it.
FakeHost::FakeHost() : record_{FilterTable{}, this}, table(record_.table) {
    services.IsEditing = IsEditing;
    services.GetCurrentFrame = GetCurrentFrame;
    services.GetFrameCount = GetFrameCount;
    services.GetSourceInfo = GetSourceInfo;
    services.GetFilteredPixels = GetFilteredPixels;
    services.GetFilteredAudio = GetFilteredAudio;
    services.GetSelection = GetSelection;
    services.LoadSettingInt = LoadSettingInt;
    services.SaveSettingInt = SaveSettingInt;
    table.name = "Tavelin";
    table.services = &services;
    table.window = reinterpret_cast<void*>(0x1234);
}

std::pair<int, int> FakeHost::SizeOf(int frame) const {
    auto it = project.sizeOverride.find(frame);
    return it == project.sizeOverride.end() ? std::make_pair(project.width, project.height) : it->second;
}

int FakeHost::SamplesOf(int frame) const {
    auto it = project.samplesOverride.find(frame);
    if (it != project.samplesOverride.end()) return it->second;
    // Taking the difference of consecutive frame starts means rounding never drops or repeats a
    // sample; at 44100 Hz and 30 fps, frame 0 runs from 0 to 1470 and so has 1470 samples.
    if (project.sampleRate > 0) return static_cast<int>(FirstSampleOf(frame + 1) - FirstSampleOf(frame));
    return project.samplesPerFrame;
}

int64_t FakeHost::FirstSampleOf(int frame) const {
    // Returning 0 when either rate is not positive keeps the division below from dividing by zero.
    if (project.sampleRate <= 0 || project.videoRate <= 0) return 0;
    // The result is floored for non-negative frames; at 44100 Hz, scale 1 and rate 30, frame 2
    // starts at 2*44100/30 = 2940.
    return (int64_t{frame} * project.sampleRate * project.videoScale + project.sampleOffset) / project.videoRate;
}

short FakeHost::ToneAt(int64_t sample, int channel) const {
    const double phase = 2.0 * M_PI * project.toneHz * static_cast<double>(sample) / project.sampleRate;
    // Each channel is shifted by its index in radians, and the amplitude of 32000 stays inside the
    // range of a short.
    return static_cast<short>(std::lround(std::sin(phase + channel) * 32000.0));
}
