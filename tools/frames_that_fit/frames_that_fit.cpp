// Prints the guide's table of how many frames fit in memory, computed by the
// plug-in's own sizing code, so that the figures users read cannot drift from
// what the plug-in does. tools/frames_that_fit/update_guide.py compares the
// output with the table in docs/guide.ja.md, or writes it there.
#include "cache/sizing.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

struct FrameSize {
    int32_t width, height;
};

struct Quality {
    const char* caption;  // as in the menu
    int percent;          // as the menu command stores it
};

constexpr FrameSize kFrameSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};
constexpr Quality kQualities[] = {{"1/1", 100}, {"1/2", 50}, {"1/4", 25}};
constexpr int32_t kLimitsMiB[] = {4, 64, 256, 512, 1024, 2048, 4096, 8192};

// Sound of a common project: 48 kHz stereo at 30 frames per second. The sound
// store is sized for as many frames as the pictures take, so the sound never
// shortens these runs; it is computed all the same, as a load does.
constexpr int32_t kChannels = 2;
constexpr int32_t kSamplesPerFrame = 48000 / 30;

// The run a load of an endless project would set out to fill.
uint32_t FramesThatFit(const VideoShape& shape, int32_t limitMiB) {
    const uint64_t videoBytes = MemoryLimitBytes(limitMiB);  // as the plug-in turns its setting into bytes
    const uint32_t video = VideoCapacity(videoBytes, shape.frameSize);
    const int32_t audioFrame = AudioFrameSize(kChannels, kSamplesPerFrame);
    const uint32_t audio = AudioCapacity(AudioBlockSamples(video, audioFrame), audioFrame);
    return RunLength(std::numeric_limits<uint32_t>::max(), video, audio, 0, std::numeric_limits<int32_t>::max());
}

// Columns as a fixed-width font shows them: a Japanese character takes two.
size_t DisplayWidth(const std::string& text) {
    size_t width = 0;
    for (unsigned char c : text) {
        if (c < 0x80) width += 1;
        else if (c >= 0xC0) width += 2;  // the lead byte of a multi-byte character; its tail bytes add nothing
    }
    return width;
}

struct Column {
    std::string title;
    bool right;  // numbers are right-aligned
};

std::string Row(const std::vector<Column>& columns, const std::vector<std::string>& cells,
                const std::vector<size_t>& widths) {
    std::string line = "|";
    for (size_t i = 0; i < cells.size(); ++i) {
        const std::string pad(widths[i] - DisplayWidth(cells[i]), ' ');
        line += " " + (columns[i].right ? pad + cells[i] : cells[i] + pad) + " |";
    }
    return line;
}

std::string Format(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

int main() {
    std::vector<Column> columns = {{"元の大きさ", false}, {"画質", false}, {"読み込む画像", false}, {"1フレーム", true}};
    for (int32_t limit : kLimitsMiB) columns.push_back({std::to_string(limit) + " MB", true});

    std::vector<std::vector<std::string>> rows;
    for (const FrameSize& size : kFrameSizes) {
        for (const Quality& quality : kQualities) {
            const VideoShape shape = ShapeVideo(size.width, size.height, quality.percent / 100.0);
            std::vector<std::string> cells = {
                std::to_string(size.width) + "x" + std::to_string(size.height),
                quality.caption,
                std::to_string(shape.width) + "x" + std::to_string(shape.height),
                Format("%.2f MB", shape.frameSize / 1048576.0),
            };
            for (int32_t limit : kLimitsMiB) cells.push_back(std::to_string(FramesThatFit(shape, limit)));
            rows.push_back(cells);
        }
    }

    std::vector<size_t> widths;
    std::vector<std::string> titles;
    for (const Column& column : columns) {
        widths.push_back(DisplayWidth(column.title));
        titles.push_back(column.title);
    }
    for (const auto& cells : rows)
        for (size_t i = 0; i < cells.size(); ++i)
            if (DisplayWidth(cells[i]) > widths[i]) widths[i] = DisplayWidth(cells[i]);

    std::string rule = "|";
    for (size_t i = 0; i < columns.size(); ++i)
        rule += columns[i].right ? std::string(widths[i] + 1, '-') + ":|" : std::string(widths[i] + 2, '-') + "|";

    std::printf("%s\n%s\n", Row(columns, titles, widths).c_str(), rule.c_str());
    for (const auto& cells : rows) std::printf("%s\n", Row(columns, cells, widths).c_str());
    return 0;
}
