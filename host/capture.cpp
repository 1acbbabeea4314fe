// Pixels of the plug-in window as they are on the screen: one pixel, the
// client area, the whole window, and PNG files of them.
#include "host/host_state.h"

namespace standin {

namespace {

// Copies a width x height area from the top left of `source` into a 32-bit top-down DIB section,
// then keeps the first three bytes of each pixel (blue, green, red in BI_RGB order) and drops the
// fourth. A null DC, a side not above 0, or a memory DC or section that cannot be made gives an
// empty image; the section and DC are freed on every path.
Image CaptureDc(HDC source, int width, int height) {
    Image image;
    if (!source || width <= 0 || height <= 0) return image;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC memory = CreateCompatibleDC(source);
    HBITMAP bitmap = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (memory && bitmap && bits) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY);
        // GDI may batch drawing calls: flushing makes the copied pixels present in the section's
        // memory before the loop reads it directly.
        GdiFlush();
        image.width = width;
        image.height = height;
        // Counted in size_t, so 16384 x 16384 x 3 does not overflow an int.
        image.bgr.resize(static_cast<size_t>(width) * height * 3);
        const auto* in = static_cast<const uint8_t*>(bits);
        for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i) {
            image.bgr[3 * i] = in[4 * i];
            image.bgr[3 * i + 1] = in[4 * i + 1];
            image.bgr[3 * i + 2] = in[4 * i + 2];
        }
        // A bitmap still selected into a DC cannot be deleted, so the DC's own bitmap goes back
        // first.
        SelectObject(memory, old);
    }
    if (bitmap) DeleteObject(bitmap);
    if (memory) DeleteDC(memory);
    return image;
}

}  // namespace

// A missing window and a point outside the client area (CLR_INVALID) both give a zero Bgr, just as
// a black pixel does. COLORREF keeps red in its low byte, so the channels are reordered.
Bgr StandinHost::ClientPixel(int x, int y) const {
    if (!state_->window) return Bgr{};
    HDC dc = GetDC(state_->window);
    const COLORREF color = GetPixel(dc, x, y);
    ReleaseDC(state_->window, dc);
    if (color == CLR_INVALID) return Bgr{};
    return Bgr{GetBValue(color), GetGValue(color), GetRValue(color)};
}

// A client rectangle's left and top are 0, so right and bottom are the sides.
Image CaptureClientOf(HWND window) {
    RECT client{};
    if (!window || !GetClientRect(window, &client)) return Image{};
    HDC dc = GetDC(window);
    Image image = CaptureDc(dc, client.right - client.left, client.bottom - client.top);
    ReleaseDC(window, dc);
    return image;
}

Image StandinHost::CaptureClient() const {
    if (!state_->window) return Image{};
    const SIZE size = ClientSize();
    HDC dc = GetDC(state_->window);
    Image image = CaptureDc(dc, size.cx, size.cy);
    ReleaseDC(state_->window, dc);
    return image;
}

// A window DC's origin is the window's top left, frame and title included, so the outer rectangle
// gives the size.
Image StandinHost::CaptureWindow() const {
    if (!state_->window) return Image{};
    RECT outer{};
    GetWindowRect(state_->window, &outer);
    HDC dc = GetWindowDC(state_->window);
    Image image = CaptureDc(dc, outer.right - outer.left, outer.bottom - outer.top);
    ReleaseDC(state_->window, dc);
    return image;
}

// Without a window each writes an empty image; the result is WritePngFile's.
bool StandinHost::SaveClientPng(const std::string& path) const { return WritePngFile(CaptureClient(), path); }
bool StandinHost::SaveWindowPng(const std::string& path) const { return WritePngFile(CaptureWindow(), path); }

}  // namespace standin
