#!/usr/bin/env python3
"""Draws the six 22x22 notification-area icons into resources/icons/:
3.png (the program) and 154, 160, 156, 158, 159 (battery levels 1 to 5),
and each as a Windows icon file (<id>.ico, for the resource script) in the
sizes Windows asks for at the common display scales."""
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


ICO_SIZES = (16, 20, 24, 32, 48)


def scaled(img, size):
    """The image at another size, each pixel taken from its nearest source."""
    return [[img[y * SIZE // size][x * SIZE // size] for x in range(size)] for y in range(size)]


def ico(img):
    """A Windows icon file of 32-bit images (colour with alpha, and the mask
    of transparent pixels), bottom row first as a DIB is stored."""
    images = []
    for size in ICO_SIZES:
        pixels = scaled(img, size)
        colour = b"".join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
        stride = ((size + 31) // 32) * 4
        mask = b""
        for row in reversed(pixels):
            bits = bytearray(stride)
            for x, (_, _, _, a) in enumerate(row):
                if a == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bytes(bits)
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
        images.append((size, header + colour + mask))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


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
        with open(os.path.join(OUT, "%d.ico" % resource), "wb") as f:
            f.write(ico(img))


if __name__ == "__main__":
    main()
