// A host of our own for the native tests: a synthetic project served through
// the same service table the real host fills. Pixels and samples encode where
// they come from, so a test can tell which frame, row and column it sees.
#pragma once

#include "host/patterns.h"
#include "host_api/filter_table.h"
#include "host_api/host_services.h"

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct FakeProject {
    std::atomic<int> editing{1};
    int frameCount = 100;
    int width = 64;
    int height = 48;
    int videoRate = 30;
    int videoScale = 1;
    int channels = 2;
    int samplesPerFrame = 1470;
    // Where set, the sound runs at this rate whatever the frame rate: frame f
    // carries project samples from (f x sampleRate x videoScale + sampleOffset)
    // / videoRate on (1471 or 1472 at 44100 Hz and 30000/1001 fps; the offset
    // picks which frame 0 has), each a tone of toneHz at full scale.
    int sampleRate = 0;
    int64_t sampleOffset = 0;
    double toneHz = 125.0;
    int cursor = 0;
    bool hasSelection = false;
    int selectionStart = 0;
    int selectionEnd = 0;
    // Per-frame answers that differ from the project's (fault tests).
    std::map<int, std::pair<int, int>> sizeOverride;
    std::map<int, int> samplesOverride;
    // Called on the loader thread before each picture is written.
    std::function<void(int frame)> onFetchPixels;
};

// The stand-in host's coded pattern, so that both hosts serve the same frames:
// blue = column, green = row, red = frame, each modulo 256; every sample of a
// frame's channel carries the frame and the channel.
inline unsigned char PixelBlue(int frame, int x, int y) { return standin::CodedPixel(frame, x, y).b; }
inline unsigned char PixelGreen(int frame, int x, int y) { return standin::CodedPixel(frame, x, y).g; }
inline unsigned char PixelRed(int frame, int x, int y) { return standin::CodedPixel(frame, x, y).r; }
inline short SampleValue(int frame, int channel) { return standin::CodedSample(frame, channel); }

class FakeHost;

// The record a FakeHost hands out: the plug-in gets &table, and the settings
// services, which receive only the record, find their host behind it.
struct FakeRecord {
    FilterTable table;
    FakeHost* host;
};

// Every service finds its host through the EditHandle or the record it is
// given, so that several hosts can live side by side.
class FakeHost {
    FakeRecord record_;

public:
    FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    FilterTable& table;
    HostServices services{};
    FakeProject project;
    std::map<std::string, int> settings;  // the settings store
    std::vector<std::string> saved;       // keys in the order saved
    // Called at the start of every service but the two settings ones, with
    // its name: a host that handles the plug-in's window messages there.
    // Tests of the window thread only (the loader calls services too).
    std::function<void(const char* service)> inService;
    std::atomic<int> pixelWrites{0};
    std::atomic<int> audioWrites{0};
    int sourceInfoCalls = 0;

    EditHandle edit() { return this; }
    std::pair<int, int> SizeOf(int frame) const;
    int SamplesOf(int frame) const;
    // The first project sample of frame `frame` where the sound has its own rate.
    int64_t FirstSampleOf(int frame) const;
    short ToneAt(int64_t sample, int channel) const;
};
