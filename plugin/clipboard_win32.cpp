#include "plugin/clipboard.h"

#include <cstring>

namespace {

// Tries at opening the clipboard, and the pause between two: about 100 ms in all.
constexpr int kOpenTries = 6;
constexpr DWORD kOpenPauseMs = 20;

// The picture in global memory as CF_DIB wants it; null when it cannot be had.
HGLOBAL PackedPicture(const unsigned char* pixels, int32_t width, int32_t height, uint32_t bytes) {
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof(BITMAPINFOHEADER) + bytes);
    if (!memory) return nullptr;
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(memory));
    if (!header) {
        GlobalFree(memory);
        return nullptr;
    }
    std::memset(header, 0, sizeof *header);
    header->biSize = sizeof *header;
    header->biWidth = width;
    header->biHeight = height;  // positive: bottom-up, as the slot holds it
    header->biPlanes = 1;
    header->biBitCount = 24;
    header->biCompression = BI_RGB;
    header->biSizeImage = bytes;
    std::memcpy(header + 1, pixels, bytes);
    GlobalUnlock(memory);
    return memory;
}

bool OpenClipboardWithin100Ms(HWND owner) {
    for (int attempt = 0; attempt < kOpenTries; ++attempt) {
        if (attempt > 0) Sleep(kOpenPauseMs);
        if (OpenClipboard(owner)) return true;
    }
    return false;
}

}  // namespace

bool CopyPictureToClipboard(HWND owner, const unsigned char* pixels, int32_t width, int32_t height, uint32_t bytes) {
    const HGLOBAL picture = PackedPicture(pixels, width, height, bytes);
    if (!picture || !OpenClipboardWithin100Ms(owner)) {
        if (picture) GlobalFree(picture);
        MessageBeep(MB_OK);
        return false;
    }
    // The clipboard is emptied only once it is ours: a failure leaves what it held.
    const bool placed = EmptyClipboard() && SetClipboardData(CF_DIB, picture);
    CloseClipboard();
    if (!placed) {
        GlobalFree(picture);  // still ours: the clipboard took it only on success
        MessageBeep(MB_OK);
    }
    return placed;
}
