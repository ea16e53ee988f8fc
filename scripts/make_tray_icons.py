#!/usr/bin/env python3
"""Draws the six 22x22 notification-area icons into resources/icons/:
3.png (the program) and 154, 160, 156, 158, 159 (battery levels 1 to 5)."""
import os
import struct
import zlib

SIZE = 22
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "icons")


def png(pixels):
    rows = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def canvas():
    return [[(0, 0, 0, 0)] * SIZE for _ in range(SIZE)]


def fill(img, x0, y0, x1, y1, colour):
    for y in range(y0, y1):
        for x in range(x0, x1):
            img[y][x] = colour


def program_icon():
    img = canvas()
    blue, white = (40, 100, 200, 255), (255, 255, 255, 255)
    for y in range(SIZE):
        for x in range(SIZE):
            d = ((x - 10.5) ** 2 + (y - 10.5) ** 2) ** 0.5
            if d <= 10.5:
                img[y][x] = blue
            if 4.5 <= d <= 7.0:
                img[y][x] = white
    fill(img, 13, 13, 20, 16, white)  # the tail of the Q
    return img


def battery(bars):
    img = canvas()
    outline = (230, 230, 230, 255)
    colour = (210, 40, 40, 255) if bars == 0 else (60, 180, 60, 255)
    fill(img, 1, 6, 19, 16, outline)
    fill(img, 2, 7, 18, 15, (0, 0, 0, 0))
    fill(img, 19, 9, 21, 13, outline)
    if bars == 0:
        fill(img, 3, 8, 5, 14, colour)
    for i in range(bars):
        fill(img, 3 + i * 4, 8, 6 + i * 4, 14, colour)
    return img


def main():
    os.makedirs(OUT, exist_ok=True)
    icons = {3: program_icon()}
    for bars, resource in enumerate([154, 160, 156, 158, 159]):
        icons[resource] = battery(bars)
    for resource, img in icons.items():
        with open(os.path.join(OUT, "%d.png" % resource), "wb") as f:
            f.write(png(img))


if __name__ == "__main__":
    main()
