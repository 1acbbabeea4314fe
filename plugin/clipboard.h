// The frame shown, copied to the clipboard as a device-independent bitmap.
#pragma once

#include <windows.h>

#include <cstdint>

// Puts a 24-bit picture of width x height, its rows bottom-up and each padded
// to 4 bytes (`bytes` in all, as a picture slot holds it), on the clipboard
// as CF_DIB: a BITMAPINFOHEADER followed by the pixels. A clipboard that
// another program holds gets a few tries over about 100 ms; if it stays
// held, or the memory cannot be had, a beep, and the clipboard is left as it
// was. False then.
bool CopyPictureToClipboard(HWND owner, const unsigned char* pixels, int32_t width, int32_t height, uint32_t bytes);

// Bytes of a 24-bit picture of width x height with each row padded to 4
// bytes, as CF_DIB holds it. False when a side is not above 0 or the picture
// with its header would not stay under 2 GiB, the most a DIB can count.
bool PaddedPictureBytes(int32_t width, int32_t height, uint32_t* bytes);
// Moves the rows of a width x height picture written packed (3 x width bytes
// each, as a host writes them) at the start of `pixels` to their padded
// places, the padding zeroed. `pixels` holds PaddedPictureBytes.
void PadPictureRows(unsigned char* pixels, int32_t width, int32_t height);
