#include "playback/title.h"

#include "host_api/frame_rate.h"
#include "host_api/host_services.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Remainder of a whole number of units, as signed integer division gives it,
// kept in double so that no time is too large to convert.
int Wrap(double whole, double modulus) { return static_cast<int>(std::fmod(whole, modulus)); }

// Bytes in MiB; exact for any count a block can have (below 2^53), and
// converted from two 32-bit halves, which a 32-bit build does in SSE2.
double Mebibytes(uint64_t bytes) {
    return (static_cast<double>(static_cast<uint32_t>(bytes >> 32)) * 4294967296.0 +
            static_cast<double>(static_cast<uint32_t>(bytes))) /
           1048576.0;
}

// Appends `suffix` to the title, cut where the title's buffer ends.
void Append(char (&title)[kTitleBytes], const char* suffix) {
    const size_t used = std::strlen(title);
    std::snprintf(title + used, sizeof title - used, "%s", suffix);
}

// The speed and direction, unless the playback runs at 1x forward (or none
// runs): the figure through the format of its direction.
void AppendSpeed(const TitleFields& fields, char (&title)[kTitleBytes]) {
    const bool backward = fields.speed < 0;
    const double magnitude = backward ? -fields.speed : fields.speed;
    const char* format = backward ? fields.backwardSpeed : fields.forwardSpeed;
    if ((!backward && magnitude == 1.0) || !format || !(magnitude > 0)) return;
    char figure[16];
    if (magnitude == 0.5) std::snprintf(figure, sizeof figure, "1/2");
    else std::snprintf(figure, sizeof figure, "%d", static_cast<int>(magnitude));
    char suffix[kTitleSuffixBytes];
    std::snprintf(suffix, sizeof suffix, format, figure);
    Append(title, suffix);
}

}  // namespace

void FormatTitle(const TitleFields& fields, char (&title)[kTitleBytes]) {
    const char* name = fields.name ? fields.name : "";
    if (!fields.hasFrames) {
        std::snprintf(title, sizeof title, "%s", name);
    } else {
        // Without a usable rate there is no time to show; the frame numbers still are.
        const FrameRate rate{fields.videoRate, fields.videoScale};
        const double t = rate.Usable() ? fields.frame / rate.PerSecond() : 0.0;
        const double s = std::trunc(t);
        const int hundredths = static_cast<int>(std::trunc((t - s) * 100.0));
        const double m = std::trunc(t / 60.0);
        const double hh = std::trunc(t / 3600.0);
        // The number shown counts from 1; formed without signed overflow.
        const int shown = static_cast<int>(static_cast<uint32_t>(fields.frame) + 1u);
        std::snprintf(title, sizeof title, "%s [%02d:%02d:%02d.%02d] [%d/%d]", name, Wrap(hh, 60.0), Wrap(m, 60.0),
                      Wrap(s, 60.0), hundredths, shown, static_cast<int>(fields.frameCount));
        // The progress follows the time code only; the name alone stands alone.
        if (fields.loading) {
            char suffix[kTitleSuffixBytes];
            if (fields.compact)
                std::snprintf(suffix, sizeof suffix, " [%d/%d] [%.1f/%.1f MB]", static_cast<int>(fields.loadedCount),
                              static_cast<int>(fields.runLength), Mebibytes(fields.bytesUsed),
                              Mebibytes(fields.bytesLimit));
            else
                std::snprintf(suffix, sizeof suffix, " [%d/%d]", static_cast<int>(fields.loadedCount),
                              static_cast<int>(fields.runLength));
            Append(title, suffix);
        }
        AppendSpeed(fields, title);
    }
}

HostFigures ReadHostFigures(FilterTable* table, EditHandle edit) {
    HostFigures figures;
    figures.frameCount = Host(table).GetFrameCount(edit);
    figures.open = Host(table).IsEditing(edit) != 0;
    if (figures.open && figures.frameCount != 0) {
        SourceInfo info{};
        Host(table).GetSourceInfo(edit, &info);
        figures.videoRate = info.videoRate;
        figures.videoScale = info.videoScale;
    }
    return figures;
}

void ComposeTitle(const HostFigures& host, const PreviewPlayer& player, int32_t frame, char (&title)[kTitleBytes]) {
    TitleFields fields{};
    fields.name = player.displayName;
    fields.frame = frame;
    fields.frameCount = host.frameCount;
    fields.hasFrames = host.open && host.frameCount != 0;
    fields.videoRate = host.videoRate;
    fields.videoScale = host.videoScale;
    fields.speed = player.playing ? player.speed : 1.0;
    fields.forwardSpeed = player.forwardSpeedText;
    fields.backwardSpeed = player.backwardSpeedText;
    if (const PreviewCache* cache = player.cache) {
        fields.loading = cache->loading.load();
        fields.loadedCount = cache->loadedCount.load();
        fields.runLength = cache->frameCount;
        if (cache->video && cache->video->compact) {
            fields.compact = true;
            fields.bytesUsed = cache->video->BytesUsed(fields.loadedCount);
            fields.bytesLimit = cache->video->compactBytes;
        }
    }
    FormatTitle(fields, title);
}
