// The frame codec on real footage, beside the raw store: bytes per frame,
// frames per GiB and their ratio, encode and decode time per frame (p50, p95)
// on one thread, every frame checked exact. The clips come from
// tools/clips.sh (build/clips/<name>_<w>x<h>.bgr: raw bottom-up BGR frames).
//   tools/clips.sh && cmake --build build --target codec_bench && build/codec_bench [clip files] [--frames N] [--repeat N]
// --repeat N times each frame's decode N times and keeps the best.
// Other programs may be running: the load average is printed with the figures,
// and the decode's processor time (cpu) beside its wall-clock time.
#include "cache/frame_codec.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string LoadAverage() {
    char text[128] = {};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(text, sizeof text, f)) text[0] = 0;
        std::fclose(f);
    }
    std::string s(text);
    // The 1, 5 and 15 minute figures only.
    size_t cut = 0;
    for (int fields = 0; fields < 3 && cut != std::string::npos; ++fields) cut = s.find(' ', cut + 1);
    return s.substr(0, cut);
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// This thread's processor time: what a busy machine leaves the work, beside the wall clock.
double CpuMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The picture size from a name ending in _<w>x<h>.bgr.
bool SizeFromName(const std::string& path, int& w, int& h) {
    const size_t under = path.rfind('_');
    return under != std::string::npos && std::sscanf(path.c_str() + under + 1, "%dx%d.bgr", &w, &h) == 2 && w > 0 &&
           h > 0;
}

volatile unsigned char g_sink;

bool Run(const std::string& path, long frameLimit, int repeat) {
    int w = 0, h = 0;
    if (!SizeFromName(path, w, h)) {
        std::fprintf(stderr, "%s: no <w>x<h> in the name\n", path.c_str());
        return false;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "%s: cannot open (run tools/clips.sh)\n", path.c_str());
        return false;
    }
    const size_t raw = static_cast<size_t>(w) * h * 3;
    std::vector<unsigned char> picture(raw), back(raw), copy(raw), coded(FrameCodecBound(w, h));
    std::vector<unsigned char> encodeScratch(FrameEncodeScratchBytes(w, h));
    std::vector<unsigned char> decodeScratch(FrameDecodeScratchBytes(w));
    std::vector<double> encodeMs, decodeMs, decodeCpuMs, copyMs;
    double codedTotal = 0;
    size_t codedMax = 0, rawFrames = 0;
    long frames = 0;
    bool exact = true;
    while ((frameLimit <= 0 || frames < frameLimit) && std::fread(picture.data(), 1, raw, f) == raw) {
        auto t0 = Clock::now();
        const size_t n = EncodeFrame(picture.data(), w, h, coded.data(), coded.size(), encodeScratch.data());
        auto t1 = Clock::now();
        double cpu = CpuMilliseconds();
        const bool ok = DecodeFrame(coded.data(), n, back.data(), w, h, decodeScratch.data());
        double cpuBest = CpuMilliseconds() - cpu;
        auto t2 = Clock::now();
        Clock::duration wallBest = t2 - t1;
        for (int r = 1; r < repeat; ++r) {  // the best of several, where asked: a busy machine shows less
            const auto again = Clock::now();
            cpu = CpuMilliseconds();
            DecodeFrame(coded.data(), n, back.data(), w, h, decodeScratch.data());
            cpuBest = std::min(cpuBest, CpuMilliseconds() - cpu);
            wallBest = std::min(wallBest, Clock::now() - again);
        }
        decodeCpuMs.push_back(cpuBest);
        const auto t3 = Clock::now();
        std::memcpy(copy.data(), picture.data(), raw);
        const auto t4 = Clock::now();
        g_sink = copy[raw / 2];
        encodeMs.push_back(Milliseconds(t1 - t0));
        decodeMs.push_back(Milliseconds(wallBest));
        copyMs.push_back(Milliseconds(t4 - t3));
        exact = exact && ok && back == picture;
        codedTotal += static_cast<double>(n);
        codedMax = std::max(codedMax, n);
        rawFrames += n == FrameCodecBound(w, h);
        ++frames;
    }
    std::fclose(f);
    if (frames == 0) {
        std::fprintf(stderr, "%s: no whole frame\n", path.c_str());
        return false;
    }
    const double mean = codedTotal / static_cast<double>(frames);
    const double gib = 1024.0 * 1024.0 * 1024.0;
    std::string name = path.substr(path.rfind('/') + 1);
    name = name.substr(0, name.rfind('.'));
    std::printf("%-20s %6ld %9zu %9.0f %9zu %8.1f %8.1f %6.2fx %6.2f %6.2f %6.2f %6.2f %6.2f %6.2f %6.2f %5zu %s\n",
                name.c_str(),
                frames, raw, mean, codedMax, gib / static_cast<double>(raw), gib / mean,
                static_cast<double>(raw) / mean, Percentile(encodeMs, 0.5), Percentile(encodeMs, 0.95),
                Percentile(decodeMs, 0.5), Percentile(decodeMs, 0.95), Percentile(decodeCpuMs, 0.5),
                Percentile(decodeCpuMs, 0.95), Percentile(copyMs, 0.5), rawFrames,
                exact ? "yes" : "NO");
    return exact;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> clips;
    long frameLimit = 0;
    int repeat = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc)
            frameLimit = std::atol(argv[++i]);
        else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else
            clips.push_back(argv[i]);
    }
    if (clips.empty())
        clips = {"build/clips/camera_768x576.bgr", "build/clips/camera_1920x1080.bgr",
                 "build/clips/animation_720x528.bgr", "build/clips/animation_1920x1080.bgr"};
    std::printf("load average before: %s\n", LoadAverage().c_str());
    std::printf("%-20s %6s %9s %9s %9s %8s %8s %7s %6s %6s %6s %6s %6s %6s %6s %5s %s\n", "clip", "frames",
                "raw B", "coded B", "max B", "raw/GiB", "cod/GiB", "ratio", "enc50", "enc95", "dec50", "dec95", "cpu50",
                "cpu95", "copy50", "kept", "exact");
    std::printf("%-20s %6s %9s %9s %9s %8s %8s %7s %6s %6s %6s %6s %6s %6s %6s %5s\n", "", "", "", "(mean)", "", "",
                "", "", "ms", "ms", "ms", "ms", "ms", "ms", "ms", "raw");
    bool exact = true;
    for (const std::string& clip : clips) exact = Run(clip, frameLimit, repeat) && exact;
    std::printf("load average after: %s\n", LoadAverage().c_str());
    return exact ? 0 : 1;
}
