#!/usr/bin/env python3
"""Writes a PNG of a virtual X display's screen, from the file its X server
keeps it in (Xvfb -fbdir DIR keeps DIR/Xvfb_screen0, an XWD image that the
server updates as it draws; tools/virtual-display.sh starts one).

Usage: screenshot.py SCREEN_FILE OUTPUT.png
"""
import struct
import sys
import zlib


def read_xwd(data):
    """(width, height, rows of RGB bytes) of a 24- or 32-bit TrueColor XWD image."""
    # The header's 25 numbers are in the byte order of the machine that wrote
    # them; its first, the header's own size, tells which.
    order = ">" if struct.unpack(">I", data[:4])[0] < 4096 else "<"
    h = struct.unpack(order + "25I", data[:100])
    header_size, width, height = h[0], h[4], h[5]
    byte_order, bits_per_pixel, bytes_per_line = h[7], h[11], h[12]
    masks, colours = h[14:17], h[19]
    if bits_per_pixel not in (24, 32):
        raise ValueError("%d bits per pixel: only 24 and 32 are read" % bits_per_pixel)
    pixel_bytes = bits_per_pixel // 8
    start = header_size + 12 * colours
    if len(data) < start + bytes_per_line * height:
        raise ValueError("the image ends before its last row")
    # Each channel's byte within a pixel, from its mask and the pixels' byte order.
    lanes = []
    for mask in masks:
        shift = (mask & -mask).bit_length() - 1
        if mask >> shift != 0xFF or shift % 8:
            raise ValueError("a channel mask of %#x is not read" % mask)
        lane = shift // 8
        lanes.append(lane if byte_order == 0 else pixel_bytes - 1 - lane)
    rows = []
    for y in range(height):
        row = data[start + y * bytes_per_line: start + y * bytes_per_line + width * pixel_bytes]
        rgb = bytearray(width * 3)
        for channel, lane in enumerate(lanes):
            rgb[channel::3] = row[lane::pixel_bytes]
        rows.append(bytes(rgb))
    return width, height, rows


def png(width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "rb") as f:
        data = f.read()
    try:
        image = read_xwd(data)
    except (ValueError, struct.error) as e:
        sys.stderr.write("screenshot: %s: %s\n" % (argv[1], e))
        return 1
    with open(argv[2], "wb") as f:
        f.write(png(*image))
    print("screenshot: %s (%d x %d)" % (argv[2], image[0], image[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
