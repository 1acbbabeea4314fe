#!/usr/bin/env python3
"""Turns the text pictures of resources/icons.txt into 24 x 24 icons.

Usage: make_icons.py icons.txt OUTDIR   (writes OUTDIR/ICON_NAME.ico for each)
Each icon has one image of 32 bits per pixel: blue, green, red and alpha
(opaque black on the figure, fully transparent elsewhere), then the mask
(1 where the ground is transparent), for systems that draw without alpha.

A colour image, not a one-bit one: a one-bit icon has no colour bitmap, and
Wine's button control sizes its icon by that bitmap, so it drew these figures
off centre, or not at all, and lost them at a press or a resize.
"""
import struct
import sys

SIZE = 24
BITS = 32


def read_pictures(path):
    pictures, name, rows = {}, None, []
    for line in open(path, encoding="ascii"):
        line = line.rstrip("\n")
        if line.startswith("#") or not line.strip():
            continue
        if set(line) <= {".", "#"}:
            rows.append(line)
            if len(rows) == SIZE:
                pictures[name] = rows
                name, rows = None, []
        else:
            if name is not None or rows:
                sys.exit(f"{path}: picture {name} is not {SIZE} rows")
            name = line.strip()
    for name, rows in pictures.items():
        if any(len(r) != SIZE for r in rows):
            sys.exit(f"{path}: picture {name} is not {SIZE} columns wide")
    return pictures


def bit_rows(rows, on):
    """Bottom-up rows of 1-bit pixels, each padded to 4 bytes."""
    out = b""
    for row in reversed(rows):
        bits = 0
        for x, ch in enumerate(row):
            if ch == on:
                bits |= 1 << (31 - x)
        out += struct.pack(">I", bits)
    return out


def colour_rows(rows):
    """Bottom-up rows of blue, green, red, alpha: opaque black on the figure."""
    out = b""
    for row in reversed(rows):
        out += b"".join(b"\0\0\0\xff" if ch == "#" else b"\0\0\0\0" for ch in row)
    return out


def icon_file(rows):
    colour = colour_rows(rows)
    mask = bit_rows(rows, ".")         # 1: transparent ground
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, BITS, 0, len(colour) + len(mask), 0, 0, 0, 0)
    image = header + colour + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, BITS, len(image), 6 + 16)
    return directory + entry + image


def main():
    source, outdir = sys.argv[1], sys.argv[2]
    for name, rows in read_pictures(source).items():
        with open(f"{outdir}/{name}.ico", "wb") as f:
            f.write(icon_file(rows))


if __name__ == "__main__":
    main()
