// One cached picture compressed on its own, exact to the pixel: a reversible
// colour transform (YCoCg-R in 8-bit modular arithmetic), the gradient
// predictor (left + up - up-left) per plane, and canonical Huffman codes per
// plane with runs of pixels the predictor gets exactly. Any frame decodes
// alone, so a scrub can show it. Integers only. Pure.
#pragma once

#include <cstddef>
#include <cstdint>

// The most bytes EncodeFrame writes for a width x height picture: its raw
// pixels plus a small header, which is what a picture that does not compress
// takes. 0 when a side is not above 0 or the count does not fit in size_t.
size_t FrameCodecBound(int32_t width, int32_t height);

// Bytes of the working memory EncodeFrame needs for a width x height picture
// (about 4 bytes a pixel, to keep across frames); 0 when a side is not above
// 0 or the count does not fit in size_t.
size_t FrameEncodeScratchBytes(int32_t width, int32_t height);

// Compresses a width x height picture of 3-byte pixels (rows packed, in the
// cache's order) into `out`, using `scratch` (FrameEncodeScratchBytes bytes),
// so that an encode allocates nothing. Returns the bytes written, at most
// FrameCodecBound; 0, writing nothing, when a side is not above 0 or
// `capacity` is below FrameCodecBound.
size_t EncodeFrame(const unsigned char* pixels, int32_t width, int32_t height, unsigned char* out, size_t capacity,
                   unsigned char* scratch);

// Bytes of the working memory DecodeFrame needs for pictures of this width;
// 0 when the width is not above 0 or the count does not fit in size_t.
size_t FrameDecodeScratchBytes(int32_t width);

// Restores the picture EncodeFrame wrote into `pixels` (width x height x 3
// bytes), using `scratch` (FrameDecodeScratchBytes(width) bytes), so that a
// decode allocates nothing. Reads only data[0, size) and writes only the
// picture's and the scratch's bytes, whatever the data holds; false when the
// data is not a whole frame of this size (the picture's bytes are then
// unspecified).
bool DecodeFrame(const unsigned char* data, size_t size, unsigned char* pixels, int32_t width, int32_t height,
                 unsigned char* scratch);
