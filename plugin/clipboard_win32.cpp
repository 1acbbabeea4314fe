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

namespace {

// A row of 3-byte pixels, packed and padded to 4 bytes; 64 bits, so that no
// side a host may report overflows.
uint64_t PackedRow(int32_t width) { return uint64_t{static_cast<uint32_t>(width)} * 3; }
uint64_t PaddedRow(int32_t width) { return (PackedRow(width) + 3) & ~uint64_t{3}; }

}  // namespace

bool PaddedPictureBytes(int32_t width, int32_t height, uint32_t* bytes) {
    *bytes = 0;
    if (width <= 0 || height <= 0) return false;
    const uint64_t total = PaddedRow(width) * static_cast<uint32_t>(height);
    if (total > uint64_t{INT32_MAX} - sizeof(BITMAPINFOHEADER)) return false;
    *bytes = static_cast<uint32_t>(total);
    return true;
}

void PadPictureRows(unsigned char* pixels, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return;
    const size_t packed = static_cast<size_t>(PackedRow(width));
    const size_t padded = static_cast<size_t>(PaddedRow(width));
    // From the last row back: a row's padded place lies at or after its
    // packed one, past every row not yet moved.
    for (size_t row = static_cast<size_t>(height); row-- > 0;) {
        std::memmove(pixels + row * padded, pixels + row * packed, packed);
        std::memset(pixels + row * padded + packed, 0, padded - packed);
    }
}
