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

// What the clipboard held, as copies in global memory, so that it can be put
// back when ours cannot be placed. Formats held as GDI objects, or drawn by
// their owner, are not memory to copy: they are lost with the emptying, as
// any program that copies loses them.
struct HeldData {
    UINT format;
    HGLOBAL copy;
};
constexpr int kMostHeld = 32;

bool IsMemoryFormat(UINT format) {
    switch (format) {
    case CF_BITMAP:
    case CF_METAFILEPICT:
    case CF_PALETTE:
    case CF_ENHMETAFILE:
    case CF_OWNERDISPLAY:
    case CF_DSPBITMAP:
    case CF_DSPMETAFILEPICT:
    case CF_DSPENHMETAFILE:
        return false;
    default:
        return !(format >= CF_GDIOBJFIRST && format <= CF_GDIOBJLAST);
    }
}

HGLOBAL CopyOf(HANDLE data) {
    const SIZE_T size = data ? GlobalSize(data) : 0;
    if (size == 0) return nullptr;
    const void* from = GlobalLock(data);
    if (!from) return nullptr;
    const HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
    void* to = copy ? GlobalLock(copy) : nullptr;
    if (to) {
        std::memcpy(to, from, size);
        GlobalUnlock(copy);
    } else if (copy) {
        GlobalFree(copy);
    }
    GlobalUnlock(data);
    return to ? copy : nullptr;
}

// Copies what the open clipboard holds into `held`; returns how many.
int SaveHeld(HeldData* held) {
    int count = 0;
    for (UINT format = EnumClipboardFormats(0); format != 0 && count < kMostHeld;
         format = EnumClipboardFormats(format)) {
        if (!IsMemoryFormat(format)) continue;
        const HGLOBAL copy = CopyOf(GetClipboardData(format));
        if (copy) held[count++] = HeldData{format, copy};
    }
    return count;
}

// Puts the copies back on the open, emptied clipboard (or frees them).
void RestoreHeld(const HeldData* held, int count) {
    for (int i = 0; i < count; ++i)
        if (!SetClipboardData(held[i].format, held[i].copy)) GlobalFree(held[i].copy);
}

void FreeHeld(const HeldData* held, int count) {
    for (int i = 0; i < count; ++i) GlobalFree(held[i].copy);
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
    // Emptying is the only way to own the clipboard, and placing the picture
    // may still fail: what it held is copied first, and put back then.
    HeldData held[kMostHeld];
    const int count = SaveHeld(held);
    const bool emptied = EmptyClipboard() != 0;
    const bool placed = emptied && SetClipboardData(CF_DIB, picture);
    if (placed)
        FreeHeld(held, count);
    else if (emptied)
        RestoreHeld(held, count);
    else
        FreeHeld(held, count);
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
