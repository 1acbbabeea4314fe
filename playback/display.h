// Drawing into the plug-in window: the frame, the position bar, the cleared
// view, the title, and the window's size for a view size. The product links
// the Windows back-end; the player's tests link a fake that records calls.
// Contract: each operation reads what it needs afresh (the client size, the
// cached frame size, the view size index through the player's settings),
// gets the window's device context, draws and releases it; nothing is kept
// between calls. DrawFrame stretches the cached 24-bit image onto the
// ComputeViewRect rectangle and paints the rest of the video area in the
// button-face colour, so that no older picture stays beside it. DrawPositionBar
// paints the bottom two rows: background, cached range in green, the frame's
// red line; and the two rows above them, below the buttons: background, and
// the range between the player's marks in blue while a mark lies in the run.
// ClearView paints the video area, the bar and the marks' rows in the
// button-face colour and leaves the buttons' rows alone. None of these three sends the
// window a message. UpdateTitle sets the window title from answers the host
// gave before (WM_SETTEXT, which the host hands to the hook). ResizeToViewSize
// sets the window's outer size for the view size index it is given, so that
// its video area shows a frame of width x height at that size; index 7 (fit
// the window) and indices outside 0-7 change nothing.
#pragma once

#include "playback/player.h"
#include "playback/title.h"
#include "playback/view_geometry.h"

ViewRect ComputeViewRect(const PreviewPlayer& player);
void DrawFrame(const PreviewPlayer& player, const unsigned char* pixels);
void ResizeToViewSize(void* window, int32_t viewSize, int32_t width, int32_t height);
void DrawPositionBar(const PreviewPlayer& player, int32_t frame, int32_t frameCount);
void ClearView(const PreviewPlayer& player);
void UpdateTitle(const PreviewPlayer& player, const HostFigures& host, int32_t frame);
