/*
 * Moves the process-wide settings block to and from the host's integer setting store, parses the
 * settings dialog's number, and builds the information box's text. LoadSettings fills g_settings
 * from stored values or their defaults, and SaveSettings writes every field back. Booleans travel
 * as 1 or 0, and only the quality is brought into a range on the way in.
 */
#include "plugin/settings.h"

#include "host_api/host_services.h"
#include "host_api/setting_keys.h"

#include <cstdio>

// All zeros until LoadSettings runs; saving it before then would store zeros over every setting.
PreviewSettings g_settings = {};

void LoadSettings(FilterTable* table) {
    using namespace setting_keys;
    namespace d = setting_defaults;
    HostServices& host = Host(table);
    g_settings.viewSize = host.LoadSettingInt(table, kViewSize, d::kViewSize);
    g_settings.playMode = host.LoadSettingInt(table, kPlayMode, d::kPlayMode);
    // Any stored value other than 0 counts as on.
    g_settings.playSelect = host.LoadSettingInt(table, kPlaySelect, d::kPlaySelect) != 0;
    g_settings.playLoop = host.LoadSettingInt(table, kPlayLoop, d::kPlayLoop) != 0;
    const int quality = host.LoadSettingInt(table, kPreviewQuality, d::kPreviewQuality);
    // Clamped to 0-100: 150 gives 100 and -5 gives 0. The other integers are kept as the host
    // returns them.
    g_settings.quality = quality <= 0 ? 0 : quality > 100 ? 100 : quality;
    g_settings.useMemory = host.LoadSettingInt(table, kUseMemory, d::kUseMemory);
    g_settings.playBounce = host.LoadSettingInt(table, kPlayBounce, d::kPlayBounce) != 0;
    g_settings.compactFrames = host.LoadSettingInt(table, kCompactFrames, d::kCompactFrames) != 0;
}

void SaveSettings(FilterTable* table) {
    using namespace setting_keys;
    HostServices& host = Host(table);
    host.SaveSettingInt(table, kViewSize, g_settings.viewSize);
    host.SaveSettingInt(table, kPlayMode, g_settings.playMode);
    host.SaveSettingInt(table, kPlaySelect, g_settings.playSelect ? 1 : 0);
    host.SaveSettingInt(table, kPlayLoop, g_settings.playLoop ? 1 : 0);
    host.SaveSettingInt(table, kPreviewQuality, g_settings.quality);
    host.SaveSettingInt(table, kUseMemory, g_settings.useMemory);
    host.SaveSettingInt(table, kPlayBounce, g_settings.playBounce ? 1 : 0);
    host.SaveSettingInt(table, kCompactFrames, g_settings.compactFrames ? 1 : 0);
}

int32_t ParseSettingNumber(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    bool negative = false;
    // Only '-' makes the value negative; either sign character is consumed.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Capping at INT32_MAX + 1 keeps the int64 from overflowing on long digit runs and still
        // lets "-2147483648" come out as INT32_MIN exactly. "99999999999" caps at 2147483648,
        // which the check below turns into INT32_MAX.
        if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;  // saturate early
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

namespace {

// A byte count as a double, from its two 32-bit halves: a 64-bit integer
// converts on the x87 unit in a 32-bit build, 32-bit ones in SSE2. Exact below 2^53.
double ExactDouble(uint64_t value) {
    // The high half is scaled by 2^32 and the low half added, each converted from 32 bits.
    return static_cast<double>(static_cast<uint32_t>(value >> 32)) * 4294967296.0 +
           static_cast<double>(static_cast<uint32_t>(value));
}

}  // namespace

void FormatInformation(char* out, size_t capacity, const char* format, uint64_t videoBytes, uint64_t audioSamples,
                       uint32_t frames) {
    const double mib = 1.0 / (1 << 20);
    const double video = ExactDouble(videoBytes) * mib;
    // Samples are 16-bit, so doubling gives their bytes.
    const double audio = ExactDouble(audioSamples * 2u) * mib;
    // The format must take two doubles and then an int, in that order.
    snprintf(out, capacity, format, video, audio, static_cast<int>(frames));
}

void FormatCompactInformation(char* out, size_t capacity, const char* format, uint64_t videoBytesUsed,
                              uint64_t videoBytesLimit, uint64_t audioSamples, uint32_t frames) {
    const double mib = 1.0 / (1 << 20);
    snprintf(out, capacity, format, ExactDouble(videoBytesUsed) * mib, ExactDouble(videoBytesLimit) * mib,
             ExactDouble(audioSamples * 2u) * mib, static_cast<int>(frames));
}
