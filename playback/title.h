// The window title: the plug-in's name, the time code and number of the frame
// on screen, the project's frame count and, during a load, its progress; while
// a playback runs other than 1x forward, its speed and direction.
#pragma once

#include "playback/player.h"

#include <cstddef>
#include <cstdint>

inline constexpr size_t kTitleBytes = 512;
inline constexpr size_t kTitleSuffixBytes = 260;

struct TitleFields {
    const char* name;
    bool hasFrames;  // a project is open and has frames
    int32_t videoRate;
    int32_t videoScale;
    int32_t frame;
    int32_t frameCount;
    bool loading;
    uint32_t loadedCount;
    uint32_t runLength;
    // A compact run: the progress shows too the bytes its frames take of
    // the bytes they may fill.
    bool compact;
    uint64_t bytesUsed;
    uint64_t bytesLimit;
    // The running playback's speed, negative backward (1 when none runs),
    // and the formats that show it other than 1x forward, each with one %s
    // for the speed's figure ("1/2", "2"); null: not shown.
    double speed;
    const char* forwardSpeed;
    const char* backwardSpeed;
};

// Formats the title into `title`, each suffix going through its own buffer
// first. Text that does not fit is cut, never written past either buffer.
void FormatTitle(const TitleFields& fields, char (&title)[kTitleBytes]);

// What a shown frame needs from the host: the project's frame count (for the
// bar and the title), whether a project is open, and its rate. A host may
// handle the plug-in's window messages inside its services, so they are all
// asked before anything of the frame is looked up or drawn.
struct HostFigures {
    int32_t frameCount = 0;
    bool open = false;
    int32_t videoRate = 0;  // asked only for an open project with frames
    int32_t videoScale = 0;
};
// Asks in this order: frame count, open project, then source info only for a
// project with frames. Does nothing else.
HostFigures ReadHostFigures(FilterTable* table, EditHandle edit);

// Formats the title from the host's answers and the cache; asks nothing.
void ComposeTitle(const HostFigures& host, const PreviewPlayer& player, int32_t frame, char (&title)[kTitleBytes]);
