#include "playback/display.h"

#include "cache/os_objects.h"
#include "host_api/plugin_window.h"
#include "playback/title.h"

#include <windows.h>

#include <cstring>

static_assert(sizeof(BITMAPINFO) == 44, "a 40-byte header and one colour entry");

namespace {

HWND WindowOf(const PreviewPlayer& player) { return static_cast<HWND>(player.window); }

SIZE ClientSizeOf(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    return SIZE{client.right - client.left, client.bottom - client.top};
}

// The window's device context and the brushes and pens of one drawing,
// counted as they are obtained and given back (cache/os_objects.h).
HDC OpenDc(HWND window) {
    const HDC dc = GetDC(window);
    if (dc) CountOpened(OsObject::DeviceContext);
    return dc;
}

void CloseDc(HWND window, HDC dc) {
    if (ReleaseDC(window, dc)) CountClosed(OsObject::DeviceContext);
}

template <typename Object>
Object Counted(Object object) {
    if (object) CountOpened(OsObject::GdiObject);
    return object;
}

void DeleteGdiObject(HGDIOBJ object) {
    if (DeleteObject(object)) CountClosed(OsObject::GdiObject);
}

// The marked range, in the strip above the bar.
constexpr COLORREF kMarkColour = RGB(0, 0, 255);

// Fills columns 0 to width - 1 of the bar's two rows with the selected brush.
void FillBarStrip(HDC dc, SIZE client) { Rectangle(dc, 0, client.cy - kBarHeight, client.cx + 1, client.cy + 1); }

// The top row of the marked range's strip, right above the bar.
int MarkStripTop(SIZE client) { return client.cy - kBarHeight - kMarkStripHeight; }

// Fills columns left to right - 1 of the marked range's strip with the selected brush.
void FillMarkStrip(HDC dc, SIZE client, int left, int right) {
    Rectangle(dc, left, MarkStripTop(client), right + 1, client.cy - kBarHeight + 1);
}

// Fills columns left to right - 1 of rows top to bottom - 1 with the
// selected brush (the null pen leaves Rectangle's last column and row out).
void FillArea(HDC dc, int left, int top, int right, int bottom) {
    if (left < right && top < bottom) Rectangle(dc, left, top, right + 1, bottom + 1);
}

int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// The video area around the picture at r, in the button-face colour: what
// older pictures left there goes, whatever the host repainted after a resize.
void FillMargins(HDC dc, SIZE client, const ViewRect& r) {
    const int width = client.cx;
    const int height = client.cy - kBandHeight;
    if (width <= 0 || height <= 0) return;
    const bool picture = r.width > 0 && r.height > 0;
    const int left = picture ? Clamp(r.left, 0, width) : 0;
    const int right = picture ? Clamp(r.left + r.width, left, width) : 0;
    const int top = picture ? Clamp(r.top, 0, height) : 0;
    const int bottom = picture ? Clamp(r.top + r.height, top, height) : 0;
    const HBRUSH face = Counted(CreateSolidBrush(GetSysColor(COLOR_BTNFACE)));
    const HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    const HGDIOBJ oldBrush = SelectObject(dc, face);
    FillArea(dc, 0, 0, width, top);
    FillArea(dc, 0, bottom, width, height);
    FillArea(dc, 0, top, left, bottom);
    FillArea(dc, right, top, width, bottom);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteGdiObject(face);
}

}  // namespace

ViewRect ComputeViewRect(const PreviewPlayer& player) {
    const SIZE client = ClientSizeOf(WindowOf(player));
    const VideoMemory* video = player.cache ? player.cache->video : nullptr;
    return PlaceView(client.cx, client.cy, video ? video->width : 0, video ? video->height : 0,
                     player.settings->viewSize);
}

void DrawFrame(const PreviewPlayer& player, const unsigned char* pixels) {
    const ViewRect r = ComputeViewRect(player);
    const VideoMemory& video = *player.cache->video;
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = video.width;
    info.bmiHeader.biHeight = video.height;  // positive: rows bottom-up
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;

    const HWND window = WindowOf(player);
    const HDC dc = OpenDc(window);
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, r.left, r.top, r.width, r.height, 0, 0, video.width, video.height, pixels, &info,
                  DIB_RGB_COLORS, SRCCOPY);
    FillMargins(dc, ClientSizeOf(window), r);
    CloseDc(window, dc);
}

void ResizeToViewSize(void* window, int32_t viewSize, int32_t width, int32_t height) {
    ClientSize wanted{};
    if (!WantedClientSize(viewSize, width, height, &wanted)) return;
    RECT outer{0, 0, wanted.width, wanted.height};
    // The styles the host gives the window, not its own: the menu bar counts as one line.
    AdjustWindowRectEx(&outer, kPluginWindowStyle, TRUE, kPluginWindowExStyle);
    SetWindowPos(static_cast<HWND>(window), nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER);
}

void DrawPositionBar(const PreviewPlayer& player, int32_t frame, int32_t frameCount) {
    const HWND window = WindowOf(player);
    const HDC dc = OpenDc(window);
    const HGDIOBJ nullPen = GetStockObject(NULL_PEN);
    const HBRUSH face = Counted(CreateSolidBrush(GetSysColor(COLOR_BTNFACE)));
    const PreviewCache& cache = *player.cache;
    const SIZE client = ClientSizeOf(window);
    const BarColumns columns = ComputeBarColumns(static_cast<uint32_t>(cache.firstFrame), cache.loadedCount.load(),
                                                 frame, frameCount, client.cx);
    const MarkColumns marks = ComputeMarkColumns(cache.firstFrame, cache.loadedCount.load(), player.inMark,
                                                 player.outMark, frameCount, client.cx);
    const HPEN red = Counted(CreatePen(PS_SOLID, 1, RGB(255, 0, 0)));
    const HBRUSH green = Counted(CreateSolidBrush(RGB(0, 255, 0)));

    const HGDIOBJ oldPen = SelectObject(dc, nullPen);
    const HGDIOBJ oldBrush = SelectObject(dc, face);
    FillBarStrip(dc, client);
    // The marked range above the bar, apart from the loaded part and the
    // red line: each stays whole whatever the marks cover.
    FillMarkStrip(dc, client, 0, client.cx);
    if (marks.shown) {
        const HBRUSH blue = Counted(CreateSolidBrush(kMarkColour));
        SelectObject(dc, blue);
        FillMarkStrip(dc, client, marks.left, marks.right);
        SelectObject(dc, face);
        DeleteGdiObject(blue);
    }
    // Without frames there is nothing to place: the strip stays blank.
    if (columns.known) {
        SelectObject(dc, green);
        Rectangle(dc, columns.x1, client.cy - kBarHeight, columns.x2, client.cy + 1);
        SelectObject(dc, red);  // last, so the line shows above the range
        MoveToEx(dc, columns.xp, client.cy - kBarHeight, nullptr);
        LineTo(dc, columns.xp, client.cy + 1);
    }
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteGdiObject(red);
    DeleteGdiObject(green);
    DeleteGdiObject(face);
    CloseDc(window, dc);
}

void ClearView(const PreviewPlayer& player) {
    const HWND window = WindowOf(player);
    const SIZE client = ClientSizeOf(window);
    const HDC dc = OpenDc(window);
    const HBRUSH face = Counted(CreateSolidBrush(GetSysColor(COLOR_BTNFACE)));
    const HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    const HGDIOBJ oldBrush = SelectObject(dc, face);
    Rectangle(dc, 0, 0, client.cx + 1, client.cy - (kBandHeight - 1));  // the video area
    FillBarStrip(dc, client);
    FillMarkStrip(dc, client, 0, client.cx);  // the buttons' rows above stay as they are
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteGdiObject(face);
    CloseDc(window, dc);
}

void UpdateTitle(const PreviewPlayer& player, const HostFigures& host, int32_t frame) {
    char title[kTitleBytes];
    ComposeTitle(host, player, frame, title);
    SetWindowTextA(WindowOf(player), title);
}
