#include "playback/time_stretch.h"

#include <cstdlib>
#include <cstring>

// Windows of 30 ms (two halves of 15 ms) and a reach of 10 ms either way: the
// window is long enough to hold a few periods of the lowest voices, and short
// enough that the echo of a repeated or skipped half window is not heard as
// one; the reach holds a whole period of anything above 50 Hz, so a sine
// always finds a place where it continues in phase.
//
// The best place is first looked for on a coarse grid (one sample per
// coarseStep frames, each the mean of those frames, about 11 kHz), then
// frame by frame around the coarse winner, which keeps the cost per second
// about the same at every sample rate. The search sums over all channels, so
// every channel moves by the same shift and their relative timing stays.
//
// Everything is integer arithmetic but the nominal positions and the scores
// compared, which are plain doubles, so the output is the same on every build.

namespace {

constexpr int32_t kUnity = 32768;  // Q15 weight of a whole sample

uint32_t HopFrames(uint32_t sampleRate) { return (sampleRate * 3u + 100u) / 200u; }  // 15 ms
uint32_t ReachFrames(uint32_t sampleRate) { return (sampleRate + 50u) / 100u; }      // 10 ms
uint32_t CoarseStep(uint32_t sampleRate) {
    const uint32_t step = sampleRate / 11025u;
    return step > 0 ? step : 1;
}

// Coarse grid: shifts of j × step for |j| <= reach / step.
uint32_t CoarseShifts(const TimeStretch& s) { return s.reach / s.coarseStep; }
uint32_t CoarseTailSamples(const TimeStretch& s) { return s.hop / s.coarseStep; }
uint32_t CoarseAreaSamples(const TimeStretch& s) { return 2 * CoarseShifts(s) + CoarseTailSamples(s); }
// Where the next window may begin, and its first half.
uint32_t SearchFrames(const TimeStretch& s) { return 2 * s.reach + s.hop; }
// And its second half, the next tail.
uint32_t AreaFrames(const TimeStretch& s) { return 2 * s.reach + 2 * s.hop; }

// Positive values only: the nominal offsets from the start.
int64_t RoundPositive(double value) { return static_cast<int64_t>(value + 0.5); }

// The search's copy of a sample: a quarter, so that 16 products fit in 32
// bits and the sums vectorise (pairwise multiply-adds); the two bits lost do
// not move a match.
int16_t Analysed(int16_t sample) { return static_cast<int16_t>(sample >> 2); }

// Sums of a·b and b·b over `count` analysed samples; exact: each product is
// at most 2^26, so a block of 16 stays below 2^31.
void Correlate(const int16_t* a, const int16_t* b, size_t count, int64_t* product, int64_t* energy) {
    constexpr size_t kBlock = 16;
    int64_t ab = 0;
    int64_t bb = 0;
    size_t i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        int32_t blockAb = 0;
        int32_t blockBb = 0;
        for (size_t k = i; k < i + kBlock; ++k) {
            blockAb += a[k] * b[k];
            blockBb += b[k] * b[k];
        }
        ab += blockAb;
        bb += blockBb;
    }
    for (; i < count; ++i) {
        ab += a[i] * b[i];
        bb += b[i] * b[i];
    }
    *product = ab;
    *energy = bb;
}

// How well a candidate continues the last window: its normalised correlation
// with the tail, squared with its sign kept (the tail's own energy is the same
// for every candidate, so it is left out). Silence scores 0.
double Score(int64_t product, int64_t energy) {
    if (energy <= 0) return 0.0;
    const double p = static_cast<double>(product);
    return (product < 0 ? -p * p : p * p) / static_cast<double>(energy);
}

struct Best {
    int32_t shift = 0;
    double score = 0.0;
    bool any = false;
    // Ties go to the shift nearest the nominal place: silence stays where the speed puts it.
    void Offer(int32_t candidate, double candidateScore) {
        const int32_t distance = candidate < 0 ? -candidate : candidate;
        const int32_t bestDistance = shift < 0 ? -shift : shift;
        if (!any || candidateScore > score || (candidateScore == score && distance < bestDistance)) {
            shift = candidate;
            score = candidateScore;
            any = true;
        }
    }
};

// Means of `step` consecutive frames, per channel, for `samples` coarse samples.
void Coarsen(const int16_t* from, int32_t channels, uint32_t step, uint32_t samples, int16_t* to) {
    for (uint32_t i = 0; i < samples; ++i) {
        for (int32_t c = 0; c < channels; ++c) {
            int32_t sum = 0;
            for (uint32_t f = 0; f < step; ++f) sum += from[(static_cast<size_t>(i) * step + f) * channels + c];
            to[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(sum / static_cast<int32_t>(step));
        }
    }
}

// The shift (frames from the nominal place, within the reach) at which the
// area best continues the tail.
int32_t BestShift(const TimeStretch& s) {
    const size_t channels = static_cast<size_t>(s.channels);
    const int32_t step = static_cast<int32_t>(s.coarseStep);
    const int32_t shifts = static_cast<int32_t>(CoarseShifts(s));
    const uint32_t tailSamples = CoarseTailSamples(s);
    const int32_t reach = static_cast<int32_t>(s.reach);

    const size_t tail = static_cast<size_t>(s.hop) * channels;
    const size_t area = static_cast<size_t>(SearchFrames(s)) * channels;
    for (size_t i = 0; i < tail; ++i) s.searchTail[i] = Analysed(s.tail[i]);
    for (size_t i = 0; i < area; ++i) s.searchArea[i] = Analysed(s.area[i]);

    // The coarse area begins reach - shifts × step frames into the area, at the coarse shift -shifts.
    Coarsen(s.searchTail, s.channels, s.coarseStep, tailSamples, s.coarseTail);
    Coarsen(s.searchArea + static_cast<size_t>(reach - shifts * step) * channels, s.channels, s.coarseStep,
            CoarseAreaSamples(s), s.coarseArea);
    Best coarse;
    for (int32_t j = -shifts; j <= shifts; ++j) {
        int64_t product = 0;
        int64_t energy = 0;
        Correlate(s.coarseTail, s.coarseArea + static_cast<size_t>(j + shifts) * channels, tailSamples * channels,
                  &product, &energy);
        coarse.Offer(j * step, Score(product, energy));
    }

    // Frame by frame between the coarse winner's neighbours on the grid.
    const int32_t low = coarse.shift - (step - 1) < -reach ? -reach : coarse.shift - (step - 1);
    const int32_t high = coarse.shift + (step - 1) > reach ? reach : coarse.shift + (step - 1);
    Best fine;
    for (int32_t d = low; d <= high; ++d) {
        int64_t product = 0;
        int64_t energy = 0;
        Correlate(s.searchTail, s.searchArea + static_cast<size_t>(reach + d) * channels, tail, &product, &energy);
        fine.Offer(d, Score(product, energy));
    }
    return fine.shift;
}

void Read(StretchReader read, void* context, int64_t at, uint32_t frames, int32_t channels, int16_t* out) {
    if (read) {
        read(context, at, frames, out);
    } else {
        std::memset(out, 0, static_cast<size_t>(frames) * static_cast<size_t>(channels) * sizeof(int16_t));
    }
}

// The next half window of output: the last window's second half (the tail)
// fading out over the next window's first half fading in, the next window
// placed where it best continues the last. The tail is kept, not read again,
// so that a steer onto other input (another speed, the other direction) joins
// what was heard.
void MakeHop(TimeStretch& s, StretchReader read, void* context) {
    const double offset = (static_cast<double>(s.hopIndex) * s.hop + s.gridOffset) * s.speed;
    const int64_t nominal = s.inputStart + RoundPositive(offset);
    Read(read, context, nominal - s.reach, AreaFrames(s), s.channels, s.area);
    const size_t channels = static_cast<size_t>(s.channels);
    const size_t half = static_cast<size_t>(s.hop) * channels;
    int32_t shift = 0;
    if (s.joined) {
        shift = BestShift(s);
    } else {
        // Nothing before: the window goes where the start says, over itself, and
        // the output begins with exactly the input there.
        std::memcpy(s.tail, s.area + static_cast<size_t>(s.reach) * channels, half * sizeof(int16_t));
    }

    const int16_t* next = s.area + static_cast<size_t>(static_cast<int32_t>(s.reach) + shift) * channels;
    for (uint32_t n = 0; n < s.hop; ++n) {
        const int32_t in = s.fadeInWeights[n];
        for (size_t c = 0; c < channels; ++c) {
            const size_t i = n * channels + c;
            // Weights that sum to 1: the mix cannot leave the 16-bit range.
            const int32_t mixed = s.tail[i] * (kUnity - in) + next[i] * in;
            s.made[i] = static_cast<int16_t>((mixed + kUnity / 2) >> 15);
        }
    }
    std::memcpy(s.tail, next + half, half * sizeof(int16_t));
    s.joined = true;
    ++s.hopIndex;
    s.hopHandedOut = 0;
}

void Restart(TimeStretch& s, double speed, int64_t inputStart) {
    if (speed != speed) speed = 1.0;
    s.speed = speed < kTimeStretchMinSpeed ? kTimeStretchMinSpeed
              : speed > kTimeStretchMaxSpeed ? kTimeStretchMaxSpeed
                                             : speed;
    s.inputStart = inputStart;
    s.produced = 0;
    s.hopIndex = 0;
    // The next half window begins after what is made and not yet handed out.
    s.gridOffset = s.hop - s.hopHandedOut;
}

}  // namespace

bool OpenTimeStretch(TimeStretch& s, int32_t channels, uint32_t sampleRate) {
    CloseTimeStretch(s);
    if (channels < 1 || channels > kTimeStretchMaxChannels || sampleRate < kTimeStretchMinRate ||
        sampleRate > kTimeStretchMaxRate) {
        return false;
    }
    TimeStretch opened;
    opened.channels = channels;
    opened.sampleRate = sampleRate;
    opened.hop = HopFrames(sampleRate);
    opened.reach = ReachFrames(sampleRate);
    opened.coarseStep = CoarseStep(sampleRate);

    const size_t perFrame = static_cast<size_t>(channels);
    const size_t tail = opened.hop * perFrame;
    const size_t area = AreaFrames(opened) * perFrame;
    const size_t search = SearchFrames(opened) * perFrame;
    const size_t coarseTail = CoarseTailSamples(opened) * perFrame;
    const size_t coarseArea = CoarseAreaSamples(opened) * perFrame;
    const size_t fadeBytes = opened.hop * sizeof(int32_t);
    const size_t sampleBytes = (3 * tail + area + search + coarseTail + coarseArea) * sizeof(int16_t);
    opened.memory = std::malloc(fadeBytes + sampleBytes);
    if (!opened.memory) return false;

    unsigned char* at = static_cast<unsigned char*>(opened.memory);
    opened.fadeInWeights = reinterpret_cast<int32_t*>(at);
    int16_t* samples = reinterpret_cast<int16_t*>(at + fadeBytes);
    opened.tail = samples;
    opened.area = opened.tail + tail;
    opened.made = opened.area + area;
    opened.searchTail = opened.made + tail;
    opened.searchArea = opened.searchTail + tail;
    opened.coarseTail = opened.searchArea + search;
    opened.coarseArea = opened.coarseTail + coarseTail;

    // A smooth step, 3t² - 2t³: it and its mirror sum to 1, like the halves
    // of a Hann window, without a trigonometric call.
    for (uint32_t n = 0; n < opened.hop; ++n) {
        const double t = (n + 0.5) / opened.hop;
        opened.fadeInWeights[n] = static_cast<int32_t>(t * t * (3.0 - 2.0 * t) * kUnity + 0.5);
    }
    s = opened;
    StartTimeStretch(s, 1.0, 0);
    return true;
}

void CloseTimeStretch(TimeStretch& s) {
    std::free(s.memory);
    s = TimeStretch{};
}

void StartTimeStretch(TimeStretch& s, double speed, int64_t inputStart) {
    if (!s.memory) return;
    s.joined = false;
    s.hopHandedOut = s.hop;  // nothing made
    Restart(s, speed, inputStart);
}

void SteerTimeStretch(TimeStretch& s, double speed, int64_t inputStart) {
    if (!s.memory) return;
    Restart(s, speed, inputStart);
}

void RunTimeStretch(TimeStretch& s, StretchReader read, void* context, int16_t* out, uint32_t frames) {
    if (!s.memory) return;
    const size_t channels = static_cast<size_t>(s.channels);
    while (frames > 0) {
        if (s.hopHandedOut == s.hop) MakeHop(s, read, context);
        const uint32_t left = s.hop - s.hopHandedOut;
        const uint32_t n = frames < left ? frames : left;
        std::memcpy(out, s.made + s.hopHandedOut * channels, n * channels * sizeof(int16_t));
        out += n * channels;
        frames -= n;
        s.hopHandedOut += n;
        s.produced += n;
    }
}

double TimeStretchInputPosition(const TimeStretch& s) {
    return static_cast<double>(s.inputStart) + static_cast<double>(s.produced) * s.speed;
}
